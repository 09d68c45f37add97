// Date-times as floating-point counts of days in local time.
#include "common/days.h"

#include <chrono>
#include <ctime>

namespace common {

namespace {
// Days from 1899-12-30 to the Unix epoch 1970-01-01.
constexpr double kEpochOffsetDays = 25569.0;
constexpr double kSecondsPerDay = 24.0 * 60.0 * 60.0;
}  // namespace

double DaysToSeconds(double days) { return days * kSecondsPerDay; }

double NowAsDays() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const double fraction =
      std::chrono::duration<double>(now - std::chrono::system_clock::from_time_t(seconds)).count();
  // tm_gmtoff turns UTC seconds into local wall-clock seconds.
  return kEpochOffsetDays + (static_cast<double>(seconds + local.tm_gmtoff) + fraction) / kSecondsPerDay;
}

}  // namespace common
