// The flow input's health in the form the status page shows.
#include "service/pages/flow_input_status.h"

#include "service/traffic/address.h"

namespace flowkeeper {
namespace {

std::vector<FlowSourceFigures> Figures(const std::vector<SourceArrival>& sources) {
  std::vector<FlowSourceFigures> figures;
  figures.reserve(sources.size());
  for (const SourceArrival& source : sources) {
    figures.push_back({IPToStr(source.Address),
                       source.Last ? std::optional<WallTime>(source.Last->Wall) : std::nullopt});
  }
  return figures;
}

}  // namespace

FlowInputFigures FlowInputStatus(const FlowInputHealth& health) {
  return {Figures(health.Sources.Exporters), Figures(health.Sources.Foreign),
          static_cast<std::int64_t>(health.Silence.count()), health.Silent, health.Notes};
}

}  // namespace flowkeeper
