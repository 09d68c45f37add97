// The weekly or monthly clearing of the totals.
#include "service/module/clearing.h"

namespace flowkeeper {

namespace {
constexpr int kSunday = 1;
constexpr int kMonday = 2;
}  // namespace

ClearingStep NextClearing(int last_day, const common::LocalDate& today, ClearSchedule schedule) {
  if (schedule == ClearSchedule::Monthly) return {today.Day == 1 && last_day > 1, today.Day};
  return {today.DayOfWeek == kMonday && last_day == kSunday, today.DayOfWeek};
}

}  // namespace flowkeeper
