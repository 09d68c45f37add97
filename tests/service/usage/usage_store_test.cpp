// Reading the usage file: rows in slices that continue where the last ended, totals per period, the top hosts.
#include "service/usage/usage_store.h"

#include "tests/support/temp_dir.h"
#include "tests/service/usage/usage_sql.h"

#include <gtest/gtest.h>

namespace flowkeeper {
namespace {

constexpr uint32_t kFirst = 0x0A000001;  // 10.0.0.1
const DayNumber kDay = *ParseDay("2026-12-01");

// Five hosts of the router main over three days of December; host i sends i + 1 bytes a day and
// receives 10 times that. The router east has hosts of the same addresses, each with 1000 times
// the bytes: every read of main's rows below also shows that east's never mix in.
class UsageStoreTest : public testing::Test {
 protected:
  UsageStoreTest() {
    UsageStore store(File, 1);
    for (const auto& [router, factor] : {std::pair{"main", int64_t{1}}, std::pair{"east", int64_t{1000}}}) {
      std::vector<PeriodUsage> rows;
      for (DayNumber day = kDay; day < kDay + 3; ++day) {
        for (uint32_t i = 0; i < 5; ++i) rows.push_back({day, kFirst + i, factor * (i + 1), factor * 10 * (i + 1)});
      }
      store.Write(router, rows);
    }
  }

  testsupport::TempDir Home{"flowkeeper-usage-store"};
  const std::filesystem::path File = Home / "usage.db";
};

TEST_F(UsageStoreTest, SlicesFollowEachOtherWithoutGapOrRepeat) {
  std::vector<PeriodUsage> all;
  std::optional<UsageKey> after;
  int slices = 0;
  for (bool more = true; more; ++slices) {
    const UsageSlice slice = ReadUsage(File, "main", UsageGrouping::kDay, kDay, kDay + 2, std::nullopt, after, 4);
    ASSERT_LE(slice.Rows.size(), 4u);
    all.insert(all.end(), slice.Rows.begin(), slice.Rows.end());
    more = slice.More;
    if (more) after = UsageKey{slice.Rows.back().Period, slice.Rows.back().Address};
  }
  EXPECT_EQ(slices, 4);  // 4 + 4 + 4 + 3 rows
  ASSERT_EQ(all.size(), 15u);
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].Period, kDay + static_cast<DayNumber>(i / 5));
    EXPECT_EQ(all[i].Address, kFirst + i % 5);
  }
  // A slice that ends exactly at the last row says nothing more follows.
  EXPECT_FALSE(ReadUsage(File, "main", UsageGrouping::kDay, kDay, kDay + 2, std::nullopt, std::nullopt, 15).More);
  // One host's rows continue the same way.
  const UsageSlice host = ReadUsage(File, "main", UsageGrouping::kDay, kDay, kDay + 2, kFirst + 2, UsageKey{kDay, kFirst + 2}, 10);
  ASSERT_EQ(host.Rows.size(), 2u);
  EXPECT_EQ(host.Rows[0].Period, kDay + 1);
}

TEST_F(UsageStoreTest, TotalsPerPeriodAndTopHosts) {
  const std::vector<PeriodUsage> days = ReadUsageTotals(File, "main", UsageGrouping::kDay, kDay + 1, kDay + 5, 1);
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].Period, kDay + 1);
  EXPECT_EQ(days[0].Sent, 15);
  EXPECT_EQ(days[0].Received, 150);
  const std::vector<PeriodUsage> months = ReadUsageTotals(File, "main", UsageGrouping::kMonth, kDay, kDay, 1);
  ASSERT_EQ(months.size(), 1u);
  EXPECT_EQ(months[0].Sent, 45);
  const std::vector<PeriodUsage> top = ReadTopHosts(File, "main", UsageGrouping::kDay, kDay, kDay + 1, 2);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].Address, kFirst + 4);
  EXPECT_EQ(top[0].Sent, 10);
  EXPECT_EQ(top[0].Received, 100);
  EXPECT_EQ(top[1].Address, kFirst + 3);
  EXPECT_EQ(ReadTopHosts(File, "main", UsageGrouping::kMonth, kDay, kDay, 50).size(), 5u);
}

TEST_F(UsageStoreTest, EachRouterReadsAndPrunesItsOwnRows) {
  const UsageSlice east = ReadUsage(File, "east", UsageGrouping::kDay, kDay, kDay, kFirst + 4, std::nullopt, 10);
  ASSERT_EQ(east.Rows.size(), 1u);
  EXPECT_EQ(east.Rows[0].Sent, 5000);
  EXPECT_EQ(ReadUsageTotals(File, "EAST", UsageGrouping::kDay, kDay, kDay, 1).at(0).Sent, 15000);
  EXPECT_EQ(ReadTopHosts(File, "east", UsageGrouping::kMonth, kDay, kDay, 1).at(0).Received, 150000);
  EXPECT_TRUE(
      ReadUsage(File, "west", UsageGrouping::kDay, kDay, kDay + 2, std::nullopt, std::nullopt, 10).Rows.empty());
  EXPECT_TRUE(ReadUsageTotals(File, "west", UsageGrouping::kDay, kDay, kDay + 2, 1).empty());
  UsageStore store(File, 1);
  EXPECT_EQ(store.MonthTotals("main", kDay).at(kFirst), 33);
  EXPECT_EQ(store.MonthTotals("east", kDay).at(kFirst), 33000);
  EXPECT_TRUE(store.MonthTotals("west", kDay).empty());
  store.Prune(kDay + 2);
  EXPECT_EQ(testsupport::SqlRows(File, "SELECT router, COUNT(*) FROM day_usage GROUP BY router ORDER BY router"),
            (std::vector<std::vector<int64_t>>{{1, 5}, {2, 5}}));
  EXPECT_EQ(testsupport::SqlRows(File, "SELECT router, day FROM day_total ORDER BY router"),
            (std::vector<std::vector<int64_t>>{{1, kDay + 2}, {2, kDay + 2}}));
}

TEST_F(UsageStoreTest, AChangedBillingDayRegroupsEachRoutersMonths) {
  UsageStore store(File, 2);  // 1 December now lies in the month from 2 November
  EXPECT_EQ(testsupport::SqlRows(File, "SELECT router, month, SUM(sent) FROM month_usage GROUP BY 1, 2 ORDER BY 1, 2"),
            (std::vector<std::vector<int64_t>>{
                {1, kDay - 29, 15}, {1, kDay + 1, 30}, {2, kDay - 29, 15000}, {2, kDay + 1, 30000}}));
}

}  // namespace
}  // namespace flowkeeper
