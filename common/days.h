// Date-times as floating-point counts of days in local time, and their differences.
#pragma once

namespace common {

// Seconds in a difference of two date-times: days x 24 x 60 x 60.
double DaysToSeconds(double days);

// The current local date and time as days since 1899-12-30 00:00 (the
// classic date-time scale, so 0 is "never").
double NowAsDays();

}  // namespace common
