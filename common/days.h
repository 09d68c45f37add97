// Date-times as floating-point counts of days in local time since 1899-12-30, and their calendar dates.
#pragma once

namespace common {

// Days from day 0 of the count (1899-12-30 00:00) to the Unix epoch 1970-01-01.
inline constexpr int kUnixEpochDays = 25569;

// Seconds in a difference of two date-times: days x 24 x 60 x 60.
double DaysToSeconds(double days);

// The current local date and time as days since 1899-12-30 00:00: whole
// days are calendar days and any real time is far from 0, so 0 can stand
// for "never".
double NowAsDays();

struct LocalDate {
  int Year = 0;
  int Month = 0;      // 1 to 12
  int Day = 0;        // day of the month, 1 to 31
  int DayOfWeek = 0;  // 1 = Sunday, 2 = Monday, ..., 7 = Saturday
};

// The calendar date (proleptic Gregorian) of `days`, a local date-time in the count above.
LocalDate LocalDateOf(double days);

// Midnight of a calendar date in the same count of days (LocalDateOf's inverse).
double DaysOf(int year, int month, int day);

}  // namespace common
