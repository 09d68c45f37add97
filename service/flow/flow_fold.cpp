// Attributes flows to monitored hosts (post-NAT addresses included) and folds them into the host table.
#include "service/flow/flow_fold.h"

#include <algorithm>
#include <array>

namespace flowkeeper {
namespace {
// Small batches: a rendering waits for the whole batch. The networks that
// IsMonitored reads are set before the ticks start, so the attribution and the
// fold may take the table's lock separately.
constexpr size_t kBatch = 32;
}  // namespace

TrafficRow AttributeFlow(const TSniff& sniff, const FlowRecord& flow) {
  TrafficRow row{flow.Source, flow.Destination, flow.Bytes};
  if (flow.HasPostNatSource && !sniff.IsMonitored(row.Source)) row.Source = flow.PostNatSource;
  if (flow.HasPostNatDestination && !sniff.IsMonitored(row.Destination)) row.Destination = flow.PostNatDestination;
  return row;
}

void FoldFlows(TSniff& sniff, std::span<const FlowRecord> flows) {
  std::array<TrafficRow, kBatch> rows;
  for (size_t start = 0; start < flows.size(); start += kBatch) {
    const size_t count = std::min(kBatch, flows.size() - start);
    for (size_t i = 0; i < count; ++i) rows[i] = AttributeFlow(sniff, flows[start + i]);
    sniff.AddTrafficRows(std::span<const TrafficRow>(rows.data(), count));
  }
}

}  // namespace flowkeeper
