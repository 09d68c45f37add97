// A tick ends however its scope is left.
#include "viewer/tick_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace flowlens {
namespace {

TEST(TickGuardTest, FinishesOnEveryWayOut) {
  int finished = 0;
  const auto tick = [&finished](int how) {
    const TickGuard guard([&finished] { ++finished; });
    if (how == 1) throw std::out_of_range("the expected error");
    if (how == 2) throw 42;  // anything else
  };
  tick(0);
  EXPECT_THROW(tick(1), std::out_of_range);
  EXPECT_THROW(tick(2), int);
  EXPECT_EQ(finished, 3);
}

}  // namespace
}  // namespace flowlens
