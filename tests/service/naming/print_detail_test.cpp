// RouterOS "print detail" parsing: lines, records, items, entries, order, and hostile output.
#include "service/naming/print_detail.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace flowkeeper {
namespace {

using namespace std::string_literals;

TEST(SpacesToCommasTest, JoinsWords) {
  const struct {
    const char* Name;
    std::string Text;
    std::string Result;
  } cases[] = {
      {"empty", "", ""},
      {"only control characters", " \t\r\x01 ", ""},
      {"single word", "word", "word"},
      {"runs of spaces become one comma", "  a   b c  ", "a,b,c"},
      {"tabs stay inside", "a\tb c", "a\tb,c"},
      {"trims tabs and controls at the ends", "\t\x1f a b \x02", "a,b"},
      {"8-bit bytes are words", "\xe9t\xe9 x", "\xe9t\xe9,x"},
      {"quoted words are split too", "host-name=\"my phone\"", "host-name=\"my,phone\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SpacesToCommas(c.Text), c.Result);
  }
}

TEST(EntryFromRecordTest, DelimitedTextRules) {
  const struct {
    const char* Name;
    std::string Items;
    std::string Entry;
  } cases[] = {
      {"address and name", "0,address=10.0.0.1,name=router", "10.0.0.1=router"},
      {"keys in odd letter case", "ADDRESS=10.0.0.1,Name=r", "10.0.0.1=r"},
      {"first matching item wins", "address=1,address=2,name=a,name=b", "1=a"},
      {"no address key", "name=x", "=x"},
      {"no name key", "address=10.0.0.1", "10.0.0.1="},
      {"nothing", "", "="},
      {"item without equals never matches", "address,name", "="},
      {"prefix of a key does not match", "addr=1,names=2", "="},
      {"value keeps later equals", "name=a=b,address=1", "1=a=b"},
      {"quoted name loses its quotes", "address=1,name=\"printer\"", "1=printer"},
      {"quoted space value keeps first word", "address=1,host-name=\"my,phone\"", "1=my"},
      {"whole item quoted", "\"name=x y\",address=1", "1=x y"},
      {"doubled quote inside a quoted item", "\"name=a\"\"b\",address=1", "1=ab"},
      {"unclosed quote runs to the end", "address=1,\"name=abc,def", "1=abc,def"},
      {"text after a closing quote is a new item", "\"x\"name=n,address=1", "1=n"},
      {"trailing comma", "address=1,name=", "1="},
      {"blank ends an unquoted item", "address=1\tname=t", "1=t"},
      {"8-bit bytes are not blanks", "address=1,name=caf\xe9\xff", "1=caf\xe9\xff"},
      {"nul ends the text", "address=1,name=a\0b"s, "1=a"},
      {"only a comma", ",", "="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(EntryFromRecord("address", c.Items.find("host-name") != std::string::npos ? "host-name" : "name",
                              c.Items),
              c.Entry);
  }
}

TEST(ParseEntriesTest, RecordsCloseAtEmptyLines) {
  const struct {
    const char* Name;
    std::string Output;
    std::vector<std::string> Entries;
  } cases[] = {
      {"empty output", "", {}},
      {"record closed by an empty line", "address=1 name=a\r\n\r\n", {"1=a"}},
      {"last record without empty line is lost", "address=1 name=a\r\n\r\naddress=2 name=b\r\n", {"1=a"}},
      {"two empty lines add =", "address=1 name=a\r\n\r\n\r\n", {"1=a", "="}},
      {"wrapped items", " 0 address=1 \r\n     name=\"x\" \r\n\r\n", {"1=x"}},
      {"wrap without space merges words", "address=1 na\r\nme=x\r\n\r\n", {"1=x"}},
      {"header joins the first record", "Flags: X - disabled\r\n 0 address=1 name=a\r\n\r\n", {"1=a"}},
      {"textual order", "address=10.0.0.2 name=b\n\naddress=10.0.0.10 name=a\n\n", {"10.0.0.10=a", "10.0.0.2=b"}},
      {"case-insensitive order", "address=1 name=b\n\naddress=1 name=A\n\naddress=1 name=C\n\n",
       {"1=A", "1=b", "1=C"}},
      {"duplicates stay", "address=1 name=a\n\naddress=1 name=a\n\n", {"1=a", "1=a"}},
      {"lf cr closes a record", "address=1 name=a\n\r", {"1=a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ParseEntries(c.Output, "name"), c.Entries);
  }
}

TEST(EntryLessTest, AsciiFoldingThenBytes) {
  EXPECT_TRUE(EntryLess("a", "B"));
  EXPECT_TRUE(EntryLess("A", "b"));
  EXPECT_FALSE(EntryLess("a", "A"));
  EXPECT_FALSE(EntryLess("A", "a"));
  EXPECT_TRUE(EntryLess("z", "\xe9"));  // 8-bit bytes after ASCII
  EXPECT_TRUE(EntryLess("_", "a"));     // '_' (95) before 'a' folded (97), though after 'A' (65)
  EXPECT_TRUE(EntryLess("ab", "abc"));
}


// Output that no router should send: the parse must stay bounded and every
// entry must stay one line holding "=".
void ExpectWellFormed(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    ASSERT_NE(entry.find('='), std::string::npos);
    ASSERT_EQ(entry.find_first_of("\r\n"s + '\0'), std::string::npos);
  }
}

TEST(ParseEntriesTest, HostileOutput) {
  const std::string megabyte_line(1 << 20, 'x');
  const struct {
    const char* Name;
    std::string Output;
    size_t Count;
  } cases[] = {
      {"nul inside output", "address=1 name=a\r\n\r\n\0address=2 name=b\r\n\r\n"s, 1},
      {"leading nul", "\0address=1 name=a\r\n\r\n"s, 0},
      {"1 MB line", "address=1 name=" + megabyte_line + "\r\n\r\n" + megabyte_line + "\r\n\r\n", 2},
      {"1 MB quoted value", "address=1 name=\"" + megabyte_line + "\r\n\r\n", 1},
      {"unbalanced quotes", "address=\"1 name=\"a\"\"\r\n\r\n\"\"\"\r\n\r\n", 2},
      {"8-bit bytes", "address=\xff\xfe name=\x80\x81\r\n\r\n\xc3\xa9=\xe9\r\n\r\n", 2},
      {"only line ends", "\n\r\n\r\r\n", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::string> entries = ParseEntries(c.Output, "name");
    EXPECT_EQ(entries.size(), c.Count);
    ExpectWellFormed(entries);
  }
}

TEST(ParseEntriesTest, RandomBytesKeepEntriesWellFormed) {
  std::mt19937 random(20261215);
  const std::string alphabet = "address=name\"\", \t\r\n\r\n\0\xff"s;
  for (int round = 0; round < 500; ++round) {
    std::string output(random() % 400, ' ');
    for (char& c : output) {
      c = random() % 4 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
    }
    SCOPED_TRACE(round);
    ExpectWellFormed(ParseEntries(output, "name"));
  }
}

}  // namespace
}  // namespace flowkeeper
