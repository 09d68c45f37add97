// Tests of the ASCII text helpers.
#include "common/text.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(TextTest, TrimBlanksDropsSpaceTabCrLfOnly) {
  EXPECT_EQ(TrimBlanks(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimBlanks("\x01x\x01"), "\x01x\x01");
  EXPECT_EQ(TrimBlanks("   "), "");
}

TEST(TextTest, TrimControlsDropsBytesUpTo32) {
  EXPECT_EQ(TrimControls(std::string("\0\x1f a\x7f ", 6)), "a\x7f");
  EXPECT_EQ(TrimControls("\xe9t\xe9"), "\xe9t\xe9");
}

TEST(TextTest, EqualsIgnoreCaseFoldsAsciiLettersOnly) {
  EXPECT_TRUE(EqualsIgnoreCase("Keep-Alive", "keep-alive"));
  EXPECT_FALSE(EqualsIgnoreCase("close", "clos"));
  EXPECT_FALSE(EqualsIgnoreCase("\xc9", "\xe9"));  // Latin-1 letters are not folded
  EXPECT_FALSE(EqualsIgnoreCase("[", "{"));         // '[' is not 'A' - 'a' away from a letter
  // A view that ends where its bytes end is read no further.
  const std::string close = "close";
  EXPECT_TRUE(EqualsIgnoreCase(std::string_view(close.data(), 5), "CLOSE"));
}

}  // namespace
}  // namespace common
