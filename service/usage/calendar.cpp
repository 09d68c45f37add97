// Local calendar days as plain day numbers, ISO dates and billing months.
#include "service/usage/calendar.h"

#include "common/days.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace flowkeeper {

namespace {

using std::chrono::day;
using std::chrono::days;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;

year_month_day Date(DayNumber number) { return year_month_day(sys_days(days(number))); }

DayNumber Number(const year_month_day& date) { return static_cast<DayNumber>(sys_days(date).time_since_epoch().count()); }

bool IsDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int ToInt(std::string_view digits) {
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

DayNumber DayOfClock(double clock_days) {
  return static_cast<DayNumber>(std::floor(clock_days - common::kUnixEpochDays));
}

double MidnightOfDay(DayNumber day_number) { return static_cast<double>(day_number) + common::kUnixEpochDays; }

std::string FormatDay(DayNumber day_number) {
  const year_month_day date = Date(day_number);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::optional<DayNumber> ParseDay(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const std::string_view y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
  if (!IsDigits(y) || !IsDigits(m) || !IsDigits(d)) return std::nullopt;
  const year_month_day date{year(ToInt(y)), month(static_cast<unsigned>(ToInt(m))),
                            day(static_cast<unsigned>(ToInt(d)))};
  if (!date.ok()) return std::nullopt;
  return Number(date);
}

DayNumber BillingMonthStart(DayNumber day_number, int billing_day) {
  const year_month_day date = Date(day_number);
  const auto first = day(static_cast<unsigned>(billing_day));
  if (date.day() >= first) return Number(date.year() / date.month() / first);
  const auto previous = std::chrono::year_month(date.year(), date.month()) - std::chrono::months(1);
  return Number(previous / first);
}

}  // namespace flowkeeper
