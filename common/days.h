// Date-times as floating-point counts of days in local time, and their differences.
#pragma once

namespace common {

// Seconds in a difference of two date-times: days x 24 x 60 x 60.
double DaysToSeconds(double days);

// The current local date and time as days since 1899-12-30 00:00: whole
// days are calendar days and any real time is far from 0, so 0 can stand
// for "never".
double NowAsDays();

}  // namespace common
