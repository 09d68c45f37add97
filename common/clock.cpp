// The real clocks, and the manual clock's step.
#include "common/clock.h"

#include "common/days.h"

namespace common {

namespace {

class SystemClockImpl final : public Clock {
 public:
  double NowAsDays() const override { return common::NowAsDays(); }
  std::chrono::system_clock::time_point WallNow() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point SteadyNow() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const Clock& SystemClock() {
  static const SystemClockImpl clock;
  return clock;
}

std::chrono::system_clock::time_point ManualClock::WallNow() const {
  const std::chrono::duration<double> since_epoch((Days.load() - kUnixEpochDays) * 86400.0);
  return std::chrono::system_clock::time_point(
      std::chrono::round<std::chrono::system_clock::duration>(since_epoch));
}

void ManualClock::Advance(std::chrono::nanoseconds step) {
  Steady.fetch_add(step.count());
  // Atomic add for double arrives only with C++20's fetch_add on floating atomics.
  Days.fetch_add(std::chrono::duration<double>(step).count() / 86400.0);
}

}  // namespace common
