// Date-times as floating-point counts of days in local time, and their calendar dates.
#include "common/days.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace common {

namespace {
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
  return kUnixEpochDays + (static_cast<double>(seconds + local.tm_gmtoff) + fraction) / kSecondsPerDay;
}

LocalDate LocalDateOf(double days) {
  const std::chrono::sys_days day{std::chrono::days(static_cast<long long>(std::floor(days)) - kUnixEpochDays)};
  const std::chrono::year_month_day date(day);
  return {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(std::chrono::weekday(day).c_encoding()) + 1};
}

double DaysOf(int year, int month, int day) {
  const std::chrono::sys_days date{std::chrono::year(year) / std::chrono::month(static_cast<unsigned>(month)) /
                                   std::chrono::day(static_cast<unsigned>(day))};
  return static_cast<double>(date.time_since_epoch().count() + kUnixEpochDays);
}

}  // namespace common
