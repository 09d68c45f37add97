// The spread ends against a plain map: ends found and handed over after their Drain, on the wheel and beyond it.
#include "service/flow/spread_ends.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

namespace flowkeeper {
namespace {

using Key = std::pair<uint64_t, uint32_t>;  // Drain, host

// What Pass handed over for the next Drain, by host.
std::map<uint32_t, int64_t> PassOne(SpreadEnds& ends) {
  std::map<uint32_t, int64_t> due;
  const SpreadEnds::Due passed = ends.Pass();
  EXPECT_EQ(passed.Hosts.size(), passed.Ends.size());
  for (size_t i = 0; i < passed.Hosts.size(); ++i) {
    if (passed.Hosts[i] == SpreadEnds::kFree) continue;
    const uint32_t host = passed.Hosts[i];
    EXPECT_EQ(passed.Ends[i].RecvRate, -passed.Ends[i].SentRate) << "host " << host;
    EXPECT_TRUE(due.emplace(host, passed.Ends[i].SentRate).second) << "host " << host << " handed over twice";
  }
  return due;
}

// Ends of many hosts on Drains near and far (beyond the wheel), merged when they meet, each handed over
// once after its Drain with the rates it gathered; the hosts renumbered halfway.
TEST(SpreadEndsTest, HoldsWhatAPlainMapHolds) {
  std::mt19937 random(7);
  SpreadEnds ends;
  std::map<Key, int64_t> model;
  std::vector<uint32_t> places(3000);
  for (uint32_t i = 0; i < places.size(); ++i) places[i] = i % 2 == 0 ? i / 2 : i / 2 + 1500;
  for (int drain = 0; drain < 300; ++drain) {
    for (int flow = 0; flow < 400; ++flow) {
      const auto host = static_cast<uint32_t>(random() % 3000);
      const uint64_t ahead = random() % 8 == 0 ? SpreadEnds::kWheelDrains + random() % 300 : 1 + random() % 60;
      const uint64_t tick = ends.Now() + ahead;
      const auto rate = static_cast<int64_t>(1 + random() % 1000);
      SpreadEnds::End* end = ends.Find(host, tick);
      ASSERT_EQ(end != nullptr, model.count({tick, host}) == 1) << "host " << host << " tick " << tick;
      if (end == nullptr) end = &ends.Add(host, tick);
      end->SentRate += rate;
      end->RecvRate -= rate;
      model[{tick, host}] += rate;
    }
    ASSERT_EQ(ends.Count(), model.size());
    if (drain == 150) {
      ends.Renumber(places);
      std::map<Key, int64_t> renumbered;
      for (const auto& [key, rate] : model) renumbered[{key.first, places[key.second]}] = rate;
      model = std::move(renumbered);
    }
    const std::map<uint32_t, int64_t> due = PassOne(ends);
    std::map<uint32_t, int64_t> expected;
    for (auto at = model.begin(); at != model.end() && at->first.first == ends.Now(); at = model.erase(at)) {
      expected[at->first.second] = at->second;
    }
    ASSERT_EQ(due, expected) << "after Drain " << ends.Now();
  }
}

}  // namespace
}  // namespace flowkeeper
