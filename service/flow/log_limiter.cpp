// At most one log line per minute for each kind of problem.
#include "service/flow/log_limiter.h"

namespace flowkeeper {

bool LogLimiter::Allow(const std::string& kind, uint64_t& suppressed) {
  const auto now = Time.SteadyNow();
  auto [entry, first] = Kinds.try_emplace(kind);
  suppressed = 0;
  if (!first && now - entry->second.Last < kInterval) {
    ++entry->second.Suppressed;
    return false;
  }
  suppressed = entry->second.Suppressed;
  entry->second = Kind{now, 0};
  return true;
}

}  // namespace flowkeeper
