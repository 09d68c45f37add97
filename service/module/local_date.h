// Local calendar dates, as the save tick's clearing schedule reads them from the clock.
#pragma once

namespace flowkeeper {

struct LocalDate {
  int Year = 0;
  int Month = 0;      // 1 to 12
  int Day = 0;        // day of the month, 1 to 31
  int DayOfWeek = 0;  // 1 = Sunday, 2 = Monday, ..., 7 = Saturday
};

// The calendar date of `days`, a local date-time counted in days since
// 1899-12-30 00:00 as common::Clock::NowAsDays gives it.
LocalDate LocalDateOf(double days);

// Midnight of a calendar date in the same count of days (LocalDateOf's inverse).
double DaysOf(int year, int month, int day);

}  // namespace flowkeeper
