// The space-saving sketch keeps its bound on streams with known heavy hitters: uniform, Zipf, one elephant.
#include "service/peers/space_saving.h"

#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace flowkeeper {
namespace {

constexpr std::size_t kCounters = 16;
using Sketch = SpaceSaving<int, kCounters>;

struct Truth {
  double Sent = 0;
  double Received = 0;
  double Total() const { return Sent + Received; }
};

struct Item {
  int Key;
  double Sent;
  double Received;
};

// A stream of `length` items over `keys` keys, key k drawn with weight `weight(k)`, each item 1 to 1500
// bytes one way or the other.
template <typename Weight>
std::vector<Item> Stream(int keys, int length, Weight weight) {
  std::vector<double> weights;
  for (int key = 0; key < keys; ++key) weights.push_back(weight(key));
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  std::uniform_int_distribution<int> size(1, 1500);
  std::mt19937 random(7);
  std::vector<Item> items;
  for (int i = 0; i < length; ++i) {
    const int key = pick(random);
    const double bytes = size(random);
    items.push_back(random() % 3 == 0 ? Item{key, bytes, 0} : Item{key, 0, bytes});
  }
  return items;
}

struct StreamCase {
  const char* name;
  std::vector<Item> Items;
  std::vector<int> Leaders;  // keys that must lead the sketch's order, in this order
};

std::vector<StreamCase> Cases() {
  std::vector<StreamCase> cases;
  // Nothing stands out: every count is within the bound, no key need be held.
  cases.push_back({"Uniform", Stream(1000, 50000, [](int) { return 1.0; }), {}});
  // Zipf, s = 1.2: the first keys carry most bytes, in their order.
  cases.push_back({"Zipf", Stream(5000, 50000, [](int key) { return 1 / std::pow(key + 1, 1.2); }), {0, 1, 2}});
  // One key carries half the bytes among a thousand small ones.
  cases.push_back({"OneElephant", Stream(1000, 50000, [](int key) { return key == 500 ? 999.0 : 1.0; }), {500}});
  // A short stream, under the sketch's size: exact.
  cases.push_back({"FewerKeysThanCounters", Stream(10, 2000, [](int key) { return key < 2 ? 20.0 - 5 * key : 1.0; }), {0, 1}});
  return cases;
}

class SpaceSavingBound : public testing::TestWithParam<StreamCase> {};

TEST_P(SpaceSavingBound, EveryFigureIsWithinItsErrorAndEveryHeavyKeyIsHeld) {
  const StreamCase& stream = GetParam();
  Sketch sketch;
  std::map<int, Truth> truth;
  double total = 0;
  for (const Item& item : stream.Items) {
    sketch.Add(item.Key, item.Sent, item.Received);
    truth[item.Key].Sent += item.Sent;
    truth[item.Key].Received += item.Received;
    total += item.Sent + item.Received;
  }
  const double bound = total / kCounters;
  EXPECT_DOUBLE_EQ(sketch.Total(), total);
  const std::vector<Sketch::Entry> entries = sketch.Entries();
  ASSERT_EQ(entries.size(), std::min(kCounters, truth.size()));
  for (const Sketch::Entry& entry : entries) {
    SCOPED_TRACE(entry.Item);
    const Truth& real = truth.at(entry.Item);
    EXPECT_LE(entry.Error, bound);
    EXPECT_LE(real.Sent, entry.SentBound());
    EXPECT_LE(entry.SentBound() - real.Sent, entry.Error);
    EXPECT_LE(real.Received, entry.ReceivedBound());
    EXPECT_LE(entry.ReceivedBound() - real.Received, entry.Error);
    EXPECT_LE(real.Total(), entry.Count());
    EXPECT_LE(entry.Count() - real.Total(), entry.Error);
  }
  for (const auto& [key, real] : truth) {
    if (real.Total() <= bound) continue;
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [key = key](const Sketch::Entry& entry) { return entry.Item == key; }))
        << "key " << key << " with " << real.Total() << " of " << total << " bytes is not held";
  }
  std::vector<Sketch::Entry> ordered = entries;
  std::sort(ordered.begin(), ordered.end(),
            [](const Sketch::Entry& a, const Sketch::Entry& b) { return a.Count() > b.Count(); });
  for (std::size_t at = 0; at < stream.Leaders.size(); ++at) EXPECT_EQ(ordered[at].Item, stream.Leaders[at]) << at;
}

INSTANTIATE_TEST_SUITE_P(Streams, SpaceSavingBound, testing::ValuesIn(Cases()), testsupport::CaseName());

// Scaling is a decayed stream: the bound holds against the decayed truth, and a new heavy key overtakes
// an old one once the old one's bytes have faded.
TEST(SpaceSavingDecay, KeepsTheBoundOfTheDecayedStream) {
  Sketch sketch;
  std::map<int, double> truth;
  std::mt19937 random(3);
  constexpr double kFactor = 0.99;
  for (int second = 0; second < 300; ++second) {
    for (int i = 0; i < 200; ++i) {
      // An old elephant (key 1) for the first 100 seconds, a new one (key 2) after 200, small keys throughout.
      const int key = i == 0 && second < 100 ? 1 : i == 0 && second >= 200 ? 2 : 10 + static_cast<int>(random() % 500);
      const double bytes = key < 10 ? 100000.0 : 100.0 + static_cast<double>(random() % 900);
      sketch.Add(key, bytes, 0);
      truth[key] += bytes;
    }
    sketch.Scale(kFactor);
    for (auto& [key, bytes] : truth) bytes *= kFactor;
  }
  double total = 0;
  for (const auto& [key, bytes] : truth) total += bytes;
  EXPECT_NEAR(sketch.Total(), total, total * 1e-9);
  std::vector<Sketch::Entry> ordered = sketch.Entries();
  std::sort(ordered.begin(), ordered.end(),
            [](const Sketch::Entry& a, const Sketch::Entry& b) { return a.Count() > b.Count(); });
  EXPECT_EQ(ordered[0].Item, 2);
  for (const Sketch::Entry& entry : ordered) {
    SCOPED_TRACE(entry.Item);
    EXPECT_LE(entry.Error, total / kCounters * (1 + 1e-9));
    EXPECT_LE(truth[entry.Item], entry.SentBound() * (1 + 1e-9));
    EXPECT_LE(entry.SentBound() - truth[entry.Item], entry.Error * (1 + 1e-9) + 1e-6);
  }
}

}  // namespace
}  // namespace flowkeeper
