// At most one log line per minute per kind, with the count of lines held back.
#include "service/flow/log_limiter.h"

#include <gtest/gtest.h>

namespace flowkeeper {
namespace {

TEST(LogLimiter, OneLinePerMinutePerKind) {
  common::ManualClock clock(46000.0);
  LogLimiter limiter(clock);
  uint64_t suppressed = 99;
  EXPECT_TRUE(limiter.Allow("malformed", suppressed));
  EXPECT_EQ(suppressed, 0u);
  EXPECT_FALSE(limiter.Allow("malformed", suppressed));
  EXPECT_TRUE(limiter.Allow("foreign", suppressed)) << "kinds are limited apart";
  clock.Advance(std::chrono::seconds(59));
  EXPECT_FALSE(limiter.Allow("malformed", suppressed));
  clock.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(limiter.Allow("malformed", suppressed));
  EXPECT_EQ(suppressed, 2u);
  EXPECT_FALSE(limiter.Allow("malformed", suppressed));
}

}  // namespace
}  // namespace flowkeeper
