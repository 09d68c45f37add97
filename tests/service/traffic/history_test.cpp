// Tests of the snapshot history: numbering, the snapshots newer than a number, the derived-form caches.
#include "service/traffic/history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flowkeeper {
namespace {

std::vector<std::uint64_t> Seqs(const HistoryView& view) {
  std::vector<std::uint64_t> seqs;
  for (const auto& snapshot : view.Snapshots) seqs.push_back(snapshot->Seq);
  return seqs;
}

std::vector<std::uint64_t> Range(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> seqs;
  for (std::uint64_t seq = first; seq <= last; ++seq) seqs.push_back(seq);
  return seqs;
}

void PushNumbered(SnapshotHistory& history, int first, int last) {
  for (int i = first; i <= last; ++i) {
    history.Push(std::make_shared<const std::string>("text " + std::to_string(i)),
                 std::chrono::system_clock::time_point(std::chrono::seconds(i)));
  }
}

TEST(HistoryTest, SinceReturnsExactlyTheMissingSnapshotsAcrossTheWrap) {
  SnapshotHistory history;
  EXPECT_TRUE(history.Since(0).Snapshots.empty());
  EXPECT_EQ(history.Since(0).NewestSeq, 0u);
  PushNumbered(history, 1, 130);  // 1 to 30 have been pushed out
  struct Case {
    const char* name;
    std::uint64_t since;
    std::vector<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"all", 0, Range(31, 130)},
      {"older than the oldest held: all held", 5, Range(31, 130)},
      {"just before the oldest held", 30, Range(31, 130)},
      {"the oldest held", 31, Range(32, 130)},
      {"one missing", 129, {130}},
      {"up to date", 130, {}},
      {"from another run", 131, Range(31, 130)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HistoryView view = history.Since(c.since);
    EXPECT_EQ(Seqs(view), c.expected);
    EXPECT_EQ(view.NewestSeq, 130u);
  }
  const HistoryView newest = history.Newest();
  ASSERT_EQ(Seqs(newest), std::vector<std::uint64_t>{130});
  EXPECT_EQ(*newest.Snapshots[0]->Text, "text 130");
  EXPECT_EQ(newest.Snapshots[0]->Time, std::chrono::system_clock::time_point(std::chrono::seconds(130)));
  EXPECT_EQ(*history.Entry(0), "text 130");
  EXPECT_EQ(*history.Entry(99), "text 31");
}

TEST(HistoryTest, CachesLastUntilTheNextPush) {
  SnapshotHistory history;
  PushNumbered(history, 1, 2);
  const HistoryView before = history.Newest();
  EXPECT_EQ(history.Since(1).NewestDerived, before.NewestDerived);
  EXPECT_EQ(history.Since(0).WholeDerived, before.WholeDerived);
  EXPECT_EQ(history.Since(0).WholeText, before.WholeText);
  int made = 0;
  const auto make = [&made] { return std::string("made ") + std::to_string(++made); };
  EXPECT_EQ(*before.NewestDerived->Get(make), "made 1");
  EXPECT_EQ(*history.Newest().NewestDerived->Get(make), "made 1");  // made once, then shared

  PushNumbered(history, 3, 3);
  const HistoryView after = history.Newest();
  EXPECT_NE(after.NewestDerived, before.NewestDerived);
  EXPECT_NE(after.WholeDerived, before.WholeDerived);
  EXPECT_NE(after.WholeText, before.WholeText);
  EXPECT_FALSE(after.NewestDerived->Made());
}

TEST(HistoryTest, JsonFormsAreKeptForTheNewestSnapshotsWithinTheLimitOnly) {
  SnapshotHistory history;
  // Each text a third of the limit: three fit, the fourth newest and older ones lose their forms.
  const std::size_t third = SnapshotHistory::kDerivedTextLimit / 3;
  for (int i = 0; i < 5; ++i) {
    history.Push(std::make_shared<const std::string>(third, 'x'), std::chrono::system_clock::time_point());
    for (const auto& snapshot : history.Since(0).Snapshots) snapshot->Json.Get([] { return std::string("{}"); });
  }
  const HistoryView all = history.Since(0);
  history.Push(std::make_shared<const std::string>(third, 'x'), std::chrono::system_clock::time_point());
  std::vector<bool> made;  // oldest first: seqs 1 to 5
  for (const auto& snapshot : all.Snapshots) made.push_back(snapshot->Json.Made());
  EXPECT_EQ(made, (std::vector<bool>{false, false, false, true, true}));
  EXPECT_EQ(DerivedCount(all.Snapshots.rbegin(), all.Snapshots.rend()), 3u);
  // The newest counts whatever its size.
  history.Push(std::make_shared<const std::string>(2 * SnapshotHistory::kDerivedTextLimit, 'x'),
               std::chrono::system_clock::time_point());
  const HistoryView newest = history.Since(0);
  EXPECT_EQ(DerivedCount(newest.Snapshots.rbegin(), newest.Snapshots.rend()), 1u);
}

}  // namespace
}  // namespace flowkeeper
