// The clearing schedule as a table of saves.
#include "service/module/clearing.h"

#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <vector>

namespace flowkeeper {
namespace {

struct Save {
  common::LocalDate date;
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

constexpr common::LocalDate kSaturday{2026, 3, 14, 7};
constexpr common::LocalDate kSunday{2026, 3, 15, 1};
constexpr common::LocalDate kMonday{2026, 3, 16, 2};
constexpr common::LocalDate kMarch31{2026, 3, 31, 3};
constexpr common::LocalDate kApril1{2026, 4, 1, 4};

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

}  // namespace
}  // namespace flowkeeper
