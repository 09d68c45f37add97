// The clearing schedule as a table of saves, and the calendar it reads.
#include "service/module/clearing.h"

#include "service/module/local_date.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace flowkeeper {
namespace {

struct Save {
  LocalDate date;
  bool clears;  // this save clears the totals
};

struct ScheduleCase {
  const char* name;
  ClearSchedule schedule;
  std::vector<Save> saves;  // the saves of one run, in order
};

void PrintTo(const ScheduleCase& c, std::ostream* out) { *out << c.name; }

class NextClearingTest : public testing::TestWithParam<ScheduleCase> {};

TEST_P(NextClearingTest, ClearsOnlyAtTheTurn) {
  int last_day = 0;  // a run starts with no mark
  for (const Save& save : GetParam().saves) {
    SCOPED_TRACE(testing::Message() << save.date.Year << "-" << save.date.Month << "-" << save.date.Day);
    const ClearingStep step = NextClearing(last_day, save.date, GetParam().schedule);
    EXPECT_EQ(step.Clear, save.clears);
    last_day = step.LastDay;
  }
}

constexpr LocalDate kSaturday{2026, 3, 14, 7};
constexpr LocalDate kSunday{2026, 3, 15, 1};
constexpr LocalDate kMonday{2026, 3, 16, 2};
constexpr LocalDate kMarch31{2026, 3, 31, 3};
constexpr LocalDate kApril1{2026, 4, 1, 4};

INSTANTIATE_TEST_SUITE_P(
    Saves, NextClearingTest,
    testing::Values(
        ScheduleCase{"WeeklySundayNightToMondayClears", ClearSchedule::Weekly,
                     {{kSunday, false}, {kMonday, true}, {kMonday, false}}},
        ScheduleCase{"WeeklyFirstSaveOfARunNeverClears", ClearSchedule::Weekly, {{kMonday, false}, {kMonday, false}}},
        ScheduleCase{"WeeklySaturdayToMondayGapDoesNotClear", ClearSchedule::Weekly,
                     {{kSaturday, false}, {kMonday, false}}},
        ScheduleCase{"MonthlyTurnOfTheMonthClears", ClearSchedule::Monthly,
                     {{kMarch31, false}, {kApril1, true}, {kApril1, false}}},
        ScheduleCase{"MonthlyStartedOnTheFirstDoesNotClear", ClearSchedule::Monthly,
                     {{kApril1, false}, {kApril1, false}}},
        ScheduleCase{"MonthlySundayToMondayDoesNotClear", ClearSchedule::Monthly, {{kSunday, false}, {kMonday, false}}}),
    testsupport::CaseName());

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
}  // namespace flowkeeper
