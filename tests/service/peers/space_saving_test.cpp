// The space-saving sketch keeps its bound on streams with known heavy hitters: uniform, Zipf, one elephant.
#include "service/peers/space_saving.h"

#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// Checks the sketch's promises for `entries` of a stream of `total` bytes: every figure within its Error
// of the truth, every Error within the bound, every key over the bound held, the leaders first.
void ExpectBound(const std::vector<Sketch::Entry>& entries, const std::map<int, Truth>& truth, double total,
                 const std::vector<int>& leaders) {
  const double bound = total / kCounters;
  for (const Sketch::Entry& entry : entries) {
    SCOPED_TRACE(entry.Item);
    const Truth& real = truth.at(entry.Item);
    EXPECT_LE(entry.Error, bound * (1 + 1e-12));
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
  for (std::size_t at = 0; at < leaders.size(); ++at) EXPECT_EQ(ordered.at(at).Item, leaders[at]) << at;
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
  EXPECT_DOUBLE_EQ(sketch.Total(), total);
  const std::vector<Sketch::Entry> entries = sketch.Entries();
  ASSERT_EQ(entries.size(), std::min(kCounters, truth.size()));
  ExpectBound(entries, truth, total, stream.Leaders);
}

// The stream cut into ten consecutive parts, one sketch each, merged: the same promises over the whole,
// and no key listed twice.
TEST_P(SpaceSavingBound, MergedPartsKeepTheBoundOfTheWhole) {
  const StreamCase& stream = GetParam();
  constexpr std::size_t kParts = 10;
  std::array<Sketch, kParts> parts;
  std::map<int, Truth> truth;
  double total = 0;
  for (std::size_t at = 0; at < stream.Items.size(); ++at) {
    const Item& item = stream.Items[at];
    parts[at * kParts / stream.Items.size()].Add(item.Key, item.Sent, item.Received);
    truth[item.Key].Sent += item.Sent;
    truth[item.Key].Received += item.Received;
    total += item.Sent + item.Received;
  }
  std::vector<const Sketch*> pointers;
  for (const Sketch& part : parts) pointers.push_back(&part);
  const std::vector<Sketch::Entry> entries = Merged<int, kCounters>(pointers);
  std::map<int, int> listed;
  for (const Sketch::Entry& entry : entries) EXPECT_EQ(++listed[entry.Item], 1) << entry.Item;
  ExpectBound(entries, truth, total, stream.Leaders);
}

INSTANTIATE_TEST_SUITE_P(Streams, SpaceSavingBound, testing::ValuesIn(Cases()), testsupport::CaseName());

}  // namespace
}  // namespace flowkeeper
