// Moving-average window: averages over the newest entries, start-up zeros and dropping the oldest.
#include "service/traffic/ave.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace flowkeeper {
namespace {

TEST(TAveTest, AveragesTheNewestEntriesWithStartUpZerosCounted) {
  struct Case {
    const char* name;
    int32_t size;
    std::vector<int64_t> pushes;
    int32_t n;
    int64_t average;
  };
  const Case cases[] = {
      {"new window, all entries", 5, {}, 0, 0},
      {"new window, newest two", 5, {}, 2, 0},
      {"100,200 newest one", 5, {100, 200}, 1, 200},
      {"100,200 newest two", 5, {100, 200}, 2, 150},
      {"100,200 newest three", 5, {100, 200}, 3, 100},
      {"100,200 newest four", 5, {100, 200}, 4, 75},
      {"100,200 zero takes all", 5, {100, 200}, 0, 60},
      {"100,200 size takes all", 5, {100, 200}, 5, 60},
      {"100,200 past size takes all", 5, {100, 200}, 9, 60},
      {"100,200 negative takes all", 5, {100, 200}, -1, 60},
      {"single 7 truncates", 5, {7}, 0, 1},
      {"single 7 newest two truncates", 5, {7}, 2, 3},
      {"six pushes drop the oldest", 5, {10, 20, 30, 40, 50, 60}, 0, 40},
      {"negative mean truncates toward zero", 5, {-7}, 0, -1},
      {"size one, n zero", 1, {9, 4}, 0, 4},
      {"size one, n one", 1, {9, 4}, 1, 4},
      {"size one, n three", 1, {9, 4}, 3, 4},
      {"sum past the 64-bit range stays at its end", 2, {INT64_MAX, 2}, 0, INT64_MAX / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TAve window(c.size);
    for (const int64_t value : c.pushes) window.Push(value);
    EXPECT_EQ(window.Average(c.n), c.average);
  }
}

TEST(TAveTest, ResetZeroesEveryEntry) {
  TAve window(5);
  window.Push(500);
  window.Reset();
  EXPECT_EQ(window.Average(0), 0);
  EXPECT_EQ(window.Average(1), 0);
}

}  // namespace
}  // namespace flowkeeper
