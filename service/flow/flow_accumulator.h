// The flows received since the poll tick last took them.
#pragma once

#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

#include "service/flow/flow_record.h"

namespace flowkeeper {

// Filled by the collector thread, emptied by the poll tick. Thread-safe:
// Mutex guards Pending. At most kMaxPending flows wait (32 MiB): should the
// tick stop taking them, the collector's memory stays bounded.
class FlowAccumulator {
 public:
  static constexpr size_t kMaxPending = size_t{1} << 20;

  // Appends `flows`; returns how many did not fit and were dropped.
  size_t Add(std::span<const FlowRecord> flows);
  // Replaces `out` with every flow added since the last Take.
  void Take(std::vector<FlowRecord>& out);

 private:
  std::mutex Mutex;
  std::vector<FlowRecord> Pending;  // guarded by Mutex
};

}  // namespace flowkeeper
