// Today's local calendar date, as the save tick's clearing schedule reads it.
#pragma once

#include <functional>

namespace flowkeeper {

struct LocalDate {
  int Year = 0;
  int Month = 0;      // 1 to 12
  int Day = 0;        // day of the month, 1 to 31
  int DayOfWeek = 0;  // 1 = Sunday, 2 = Monday, ..., 7 = Saturday
};

// Where the service reads today's date; tests substitute their own.
using DateSource = std::function<LocalDate()>;

// The system's current local date.
LocalDate TodayLocal();

}  // namespace flowkeeper
