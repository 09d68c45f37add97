// Local calendar days as plain day numbers, ISO dates and billing months.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace flowkeeper {

// A local calendar day counted from 1970-01-01 (day 0); this is the day
// column of the usage file.
using DayNumber = int;

// The local day of a clock reading (days since 1899-12-30 00:00 local time,
// see common/days.h).
DayNumber DayOfClock(double clock_days);
// The clock reading of the local midnight that starts `day`.
double MidnightOfDay(DayNumber day);

// "YYYY-MM-DD".
std::string FormatDay(DayNumber day);
// A real calendar date written as "YYYY-MM-DD" (four, two and two digits);
// nothing for any other text.
std::optional<DayNumber> ParseDay(std::string_view text);

// The first day of the billing month that holds `day`: months begin on day
// `billing_day` (1 to 28) of each calendar month.
DayNumber BillingMonthStart(DayNumber day, int billing_day);

}  // namespace flowkeeper
