// The flows received since the poll tick last took them.
#include "service/flow/flow_accumulator.h"

#include <algorithm>

namespace flowkeeper {

size_t FlowAccumulator::Add(std::span<const FlowRecord> flows) {
  std::lock_guard lock(Mutex);
  const size_t room = kMaxPending - std::min(kMaxPending, Pending.size());
  const size_t taken = std::min(room, flows.size());
  Pending.insert(Pending.end(), flows.begin(), flows.begin() + static_cast<std::ptrdiff_t>(taken));
  return flows.size() - taken;
}

void FlowAccumulator::Take(std::vector<FlowRecord>& out) {
  out.clear();
  std::lock_guard lock(Mutex);
  // The swap hands the collector back `out`'s storage for its next flows.
  Pending.swap(out);
}

}  // namespace flowkeeper
