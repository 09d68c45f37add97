// The last datagram per flow source and the flow input's silence.
#include "service/flow/flow_arrivals.h"

#include <algorithm>

#include "service/log.h"
#include "service/traffic/address.h"

namespace flowkeeper {
namespace {

std::string LocalStamp(std::chrono::system_clock::time_point time) {
  return LogTimeStamp(std::chrono::system_clock::to_time_t(time));
}

bool HeardWithin(const ArrivalMoment& last, std::chrono::seconds silence, std::chrono::steady_clock::time_point now) {
  return now - last.Steady <= silence;
}

}  // namespace

FlowInputHealth JudgeArrivals(ArrivalTimes times, std::chrono::seconds silence,
                              std::chrono::steady_clock::time_point now, ArrivalMoment started) {
  FlowInputHealth health;
  health.Silence = silence;
  health.Silent = true;
  for (const SourceArrival& exporter : times.Exporters) {
    const ArrivalMoment since = exporter.Last.value_or(started);
    if (HeardWithin(since, silence, now)) {
      health.Silent = false;
      continue;
    }
    health.Notes.push_back("No flows from " + IPToStr(exporter.Address) + " since " + LocalStamp(since.Wall));
  }
  for (const SourceArrival& sender : times.Foreign) {
    if (!sender.Last || !HeardWithin(*sender.Last, silence, now)) continue;
    health.Notes.push_back("Flows arrive from " + IPToStr(sender.Address) + ", which is not in FlowExporters");
  }
  health.Sources = std::move(times);
  return health;
}

FlowArrivals::FlowArrivals(const std::vector<uint32_t>& exporters) {
  for (const uint32_t address : exporters) Times.Exporters.push_back({address, std::nullopt});
}

void FlowArrivals::Heard(std::span<const uint32_t> senders, ArrivalMoment when) {
  common::MutexLock lock(Mutex);
  for (const uint32_t sender : senders) {
    const auto same = [sender](const SourceArrival& source) { return source.Address == sender; };
    const auto exporter = std::find_if(Times.Exporters.begin(), Times.Exporters.end(), same);
    if (exporter != Times.Exporters.end()) {
      exporter->Last = when;
      continue;
    }
    // Foreign: newest first, so the one heard longest ago is at the end.
    std::vector<SourceArrival>& foreign = Times.Foreign;
    const auto known = std::find_if(foreign.begin(), foreign.end(), same);
    if (known != foreign.end()) {
      foreign.erase(known);
    } else if (foreign.size() == kForeignKept) {
      foreign.pop_back();
    }
    foreign.insert(foreign.begin(), {sender, when});
  }
}

ArrivalTimes FlowArrivals::Snapshot() const {
  common::MutexLock lock(Mutex);
  return Times;
}

}  // namespace flowkeeper
