// Local calendar dates from and to counts of days, by the proleptic Gregorian calendar.
#include "service/module/local_date.h"

#include <cmath>
#include <cstdint>

namespace flowkeeper {

namespace {

// Day 0 (1899-12-30) is 25569 days before 1970-01-01, and was a Saturday.
constexpr int64_t kEpochOffsetDays = 25569;
constexpr int kDayZeroWeekday = 7;

// Days from 0000-03-01 to 1970-01-01; a year counted from March puts the leap day last.
constexpr int64_t kCivilEpoch = 719468;
constexpr int64_t kDaysPer400Years = 146097;

}  // namespace

LocalDate LocalDateOf(double days) {
  const auto whole = static_cast<int64_t>(std::floor(days));
  const int64_t z = whole - kEpochOffsetDays + kCivilEpoch;
  const int64_t era = (z >= 0 ? z : z - kDaysPer400Years + 1) / kDaysPer400Years;
  const int64_t day_of_era = z - era * kDaysPer400Years;
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_from_march = (5 * day_of_year + 2) / 153;
  LocalDate date;
  date.Day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  date.Month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  date.Year = static_cast<int>(year_of_era + era * 400 + (date.Month <= 2 ? 1 : 0));
  date.DayOfWeek = static_cast<int>(((whole + kDayZeroWeekday - 1) % 7 + 7) % 7 + 1);
  return date;
}

double DaysOf(int year, int month, int day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t year_of_era = y - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return static_cast<double>(era * kDaysPer400Years + day_of_era - kCivilEpoch + kEpochOffsetDays);
}

}  // namespace flowkeeper
