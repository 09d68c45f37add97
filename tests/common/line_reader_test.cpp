// Text split into lines at CR, LF or CR LF.
#include "common/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace common {
namespace {

TEST(LineReaderTest, SplitsAtCrLfOrCrLfWithoutAFinalEmptyLine) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty text has no lines", "", {}},
      {"lone line break is one empty line", "\n", {""}},
      {"CR LF ends", "a\r\nb\r\n", {"a", "b"}},
      {"CR ends", "a\rb\r", {"a", "b"}},
      {"LF ends", "a\nb\n", {"a", "b"}},
      {"no final break", "a\nb", {"a", "b"}},
      {"mixture", "a\rb\nc\r\nd", {"a", "b", "c", "d"}},
      {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
      {"empty line between", "a\r\n\r\nb", {"a", "", "b"}},
      {"two final breaks leave one empty line", "a\n\n", {"a", ""}},
      {"CR CR encloses an empty line", "a\r\rb", {"a", "", "b"}},
      {"a line of spaces is not empty", "a\n \nb", {"a", " ", "b"}},
      {"a NUL is a byte like any other", std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineReader reader(c.text);
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.Next(line)) lines.emplace_back(line);
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace common
