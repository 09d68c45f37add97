// Tests of the UTF-8 check and the Latin-1 reading of 8-bit text.
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8Test, KeepsUtf8AndReadsOtherTextAsLatin1) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
    std::string utf8;
  };
  const Case cases[] = {
      {"ASCII", "laptop \"x\"\\\n", true, "laptop \"x\"\\\n"},
      {"empty", "", true, ""},
      {"two-byte UTF-8", "caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"four-byte UTF-8", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"Latin-1 e acute", "caf\xE9", false, "caf\xC3\xA9"},
      {"Latin-1 y diaeresis", "\xFF", false, "\xC3\xBF"},
      {"truncated sequence", "\xC3", false, "\xC3\x83"},
      {"overlong slash", "\xC0\xAF", false, "\xC3\x80\xC2\xAF"},
      {"surrogate", "\xED\xA0\x80", false, "\xC3\xAD\xC2\xA0\xC2\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(common::IsUtf8(c.text), c.valid);
    EXPECT_EQ(common::ToUtf8(c.text), c.utf8);
    EXPECT_TRUE(common::IsUtf8(common::ToUtf8(c.text)));
  }
}

}  // namespace
