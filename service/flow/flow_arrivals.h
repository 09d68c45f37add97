// When each flow source last sent a datagram, and whether the flow input is silent.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace flowkeeper {

// A moment: wall time to show, steady time to judge intervals.
struct ArrivalMoment {
  std::chrono::system_clock::time_point Wall;
  std::chrono::steady_clock::time_point Steady;
};

// The last datagram of one sender.
struct SourceArrival {
  uint32_t Address = 0;               // IPv4
  std::optional<ArrivalMoment> Last;  // none before the first datagram
};

// Every configured exporter (in FlowExporters' order, heard or not) and the
// foreign senders heard (newest first, at most FlowArrivals::kForeignKept).
struct ArrivalTimes {
  std::vector<SourceArrival> Exporters;
  std::vector<SourceArrival> Foreign;
};

// One flow input's health: a value judged from ArrivalTimes at one moment.
struct FlowInputHealth {
  ArrivalTimes Sources;
  std::chrono::seconds Silence{0};  // FlowSilence
  bool Silent = false;              // no datagram from any configured exporter within Silence (nor the start)
  // One sentence per configured exporter silent for Silence ("No flows from
  // A since T") and per foreign sender heard within it ("Flows arrive from
  // A, which is not in FlowExporters"); T is the last datagram's local time,
  // or the input's start for an exporter never heard.
  std::vector<std::string> Notes;
};

// Judges `times` at `now` for an input started at `started`: an exporter
// never heard counts as silent from the start on.
FlowInputHealth JudgeArrivals(ArrivalTimes times, std::chrono::seconds silence,
                              std::chrono::steady_clock::time_point now, ArrivalMoment started);

// The record of last datagrams. Thread-safe: Mutex guards Times. The
// collector thread records a batch of senders at a time; any thread reads a copy.
class FlowArrivals {
 public:
  static constexpr size_t kForeignKept = 16;  // the foreign senders heard longest ago are forgotten

  explicit FlowArrivals(const std::vector<uint32_t>& exporters);

  // Records that each of `senders` sent a datagram at `when`.
  void Heard(std::span<const uint32_t> senders, ArrivalMoment when) EXCLUDES(Mutex);
  ArrivalTimes Snapshot() const EXCLUDES(Mutex);

 private:
  mutable common::Mutex Mutex;
  ArrivalTimes Times GUARDED_BY(Mutex);
};

}  // namespace flowkeeper
