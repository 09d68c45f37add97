// Date-time arithmetic in days.
#include "common/days.h"

#include <gtest/gtest.h>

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
  const double local_midnight_days = 25569.0 + static_cast<double>((now + local.tm_gmtoff) / 86400);
  EXPECT_GE(days, local_midnight_days);
  EXPECT_LT(days, local_midnight_days + 1.0);
}

}  // namespace
}  // namespace common
