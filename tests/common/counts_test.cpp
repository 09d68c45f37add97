// Byte counts from decimal text.
#include "common/counts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace common {
namespace {

TEST(ParseInt64Test, AcceptsOnlyWholeSigned64BitDecimals) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  const Case cases[] = {
      {"1500", 1500},
      {"-20", -20},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"+12", std::nullopt},
      {"-", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseInt64(c.text), c.value);
  }
}

TEST(AddSaturatingTest, StopsAtTheEndsOfTheRange) {
  struct Case {
    const char* name;
    int64_t a, b, sum;
  };
  const Case cases[] = {
      {"plain sum", 40, 2, 42},
      {"negative addend", 40, -50, -10},
      {"exactly the maximum", INT64_MAX - 1, 1, INT64_MAX},
      {"past the maximum stays there", INT64_MAX - 1, 2, INT64_MAX},
      {"maximum plus maximum", INT64_MAX, INT64_MAX, INT64_MAX},
      {"past the minimum stays there", INT64_MIN + 1, -2, INT64_MIN},
      {"maximum and minimum cancel", INT64_MAX, INT64_MIN, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AddSaturating(c.a, c.b), c.sum);
  }
}

TEST(SubtractSaturatingTest, StopsAtTheEndsOfTheRange) {
  EXPECT_EQ(SubtractSaturating(50, 8), 42);
  EXPECT_EQ(SubtractSaturating(INT64_MAX, -1), INT64_MAX);
  EXPECT_EQ(SubtractSaturating(1, INT64_MIN), INT64_MAX);
  EXPECT_EQ(SubtractSaturating(INT64_MIN, 1), INT64_MIN);
  EXPECT_EQ(SubtractSaturating(-1, INT64_MIN), INT64_MAX);
}

}  // namespace
}  // namespace common
