// Date-time arithmetic in days, and calendar dates of the count of days.
#include "common/days.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace common {
namespace {

TEST(DaysToSecondsTest, MultipliesByTheSecondsOfADay) {
  EXPECT_DOUBLE_EQ(DaysToSeconds(1.0), 86400.0);
  EXPECT_DOUBLE_EQ(DaysToSeconds(300.0 / 86400.0), 300.0);
  EXPECT_DOUBLE_EQ(DaysToSeconds(-0.5), -43200.0);
}

TEST(NowAsDaysTest, CountsDaysSince1899InLocalTime) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const double days = NowAsDays();
  // Whole days since 1899-12-30 match the local calendar date.
  const double local_midnight_days = kUnixEpochDays + static_cast<double>((now + local.tm_gmtoff) / 86400);
  EXPECT_GE(days, local_midnight_days);
  EXPECT_LT(days, local_midnight_days + 1.0);
}

TEST(LocalDateTest, DaysToCalendarDatesAndBack) {
  const struct {
    double days;
    LocalDate date;
  } cases[] = {
      {0.0, {1899, 12, 30, 7}},        {1.75, {1899, 12, 31, 1}},    {25569.0, {1970, 1, 1, 5}},
      {46096.5, {2026, 3, 15, 1}},     {46097.0, {2026, 3, 16, 2}},  {46112.99, {2026, 3, 31, 3}},
      {46113.0, {2026, 4, 1, 4}},      {46387.0, {2026, 12, 31, 5}}, {46388.0, {2027, 1, 1, 6}},
      {45351.0, {2024, 2, 29, 5}},     {-1.0, {1899, 12, 29, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    const LocalDate date = LocalDateOf(c.days);
    EXPECT_EQ(date.Year, c.date.Year);
    EXPECT_EQ(date.Month, c.date.Month);
    EXPECT_EQ(date.Day, c.date.Day);
    EXPECT_EQ(date.DayOfWeek, c.date.DayOfWeek);
    EXPECT_EQ(DaysOf(c.date.Year, c.date.Month, c.date.Day), std::floor(c.days));
  }
}

}  // namespace
}  // namespace common
