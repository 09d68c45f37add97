// One stored snapshot of the host table: its number, its time and its table text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "service/traffic/once_text.h"

namespace flowkeeper {

// Made by the history at a completed poll and never changed afterwards,
// except for Json, which is derived from Text on first use.
struct Snapshot {
  std::uint64_t Seq = 0;                        // 1 for the first poll of this run, then +1 per poll
  std::chrono::system_clock::time_point Time;  // when the poll completed
  std::shared_ptr<const std::string> Text;     // table text with HTML breaks; never null
  mutable OnceText Json;                       // the snapshot's JSON form, made on first use
};

}  // namespace flowkeeper
