// At most one log line per minute for each kind of problem.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "common/clock.h"

namespace flowkeeper {

// Not thread-safe: one thread (the collector's) owns it.
class LogLimiter {
 public:
  static constexpr std::chrono::seconds kInterval{60};

  explicit LogLimiter(const common::Clock& clock) : Time(clock) {}

  // True when a line of `kind` may be written now (the first of the kind,
  // or a minute after the last one written). `suppressed` is then the number
  // of lines of the kind held back since; when false it is 0.
  bool Allow(const std::string& kind, uint64_t& suppressed);

 private:
  struct Kind {
    std::chrono::steady_clock::time_point Last;
    uint64_t Suppressed = 0;
  };
  const common::Clock& Time;
  std::map<std::string, Kind> Kinds;
};

}  // namespace flowkeeper
