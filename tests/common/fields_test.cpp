// Field helpers: splitting, counting and extracting delimited fields.
#include "common/fields.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(SplitFirstTest, TakesThePartBeforeTheSeparatorAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::string first;
    std::string rest;
  };
  const Case cases[] = {
      {"two fields", "a,b", "a", "b"},
      {"no separator", "abc", "abc", ""},
      {"leading separator", ",a", "", "a"},
      {"trailing separator", "a,", "a", ""},
      {"empty text", "", "", ""},
      {"three fields keep the later separators", "a,b,c", "a", "b,c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    EXPECT_EQ(SplitFirst(text, ','), c.first);
    EXPECT_EQ(text, c.rest);
  }
}

TEST(CountFieldsTest, CountsAsRepeatedSplitFirstDoes) {
  struct Case {
    const char* text;
    int count;
  };
  const Case cases[] = {
      {"", 0}, {"a", 1}, {"a,b", 2}, {"a,", 1}, {"a,,", 1}, {"a,,,", 2}, {",a", 2},
      {",", 0}, {",,", 1}, {"a,,b", 3}, {"192.168.20.0,10.0.0.0,", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CountFields(c.text, ','), c.count);
  }
}

TEST(ExtractFieldTest, ReturnsTheIndexedFieldUntrimmed) {
  struct Case {
    const char* text;
    int index;
    const char* field;
  };
  const Case cases[] = {
      {"a,b,c", 0, "a"}, {"a,b,c", 2, "c"}, {"a,b,c", 3, ""},  {"a,b,c", -1, ""},
      {"a,,c", 1, ""},   {"a,,c", 2, "c"},  {" a , b", 1, " b"}, {"", 0, ""},
      {"abc", 0, "abc"}, {"abc", 1, ""},    {"a,", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.index));
    EXPECT_EQ(ExtractField(c.text, ',', c.index), c.field);
  }
}

TEST(StripCharTest, RemovesEveryOccurrence) {
  EXPECT_EQ(StripChar("\"my\" \"phone\"", '"'), "my phone");
  EXPECT_EQ(StripChar("", '"'), "");
  EXPECT_EQ(StripChar("\"\"", '"'), "");
}

TEST(UppercaseAsciiTest, OnlyAsciiLetters) {
  EXPECT_EQ(UppercaseAscii("10.0.0.1=Caf\xe9-x_z"), "10.0.0.1=CAF\xe9-X_Z");
}

}  // namespace
}  // namespace common
