// TQuickList: lookups by address, the duplicate-key rule and the key cache.
#include "viewer/quick_list.h"

#include <gtest/gtest.h>

namespace flowlens {
namespace {

struct LookupCase {
  const char* name;
  std::vector<std::string> lines;
  std::string key;
  std::string expected;
};

TEST(QuickListTest, LookupFindsTheValueOfTheKey) {
  const LookupCase cases[] = {
      {"plain hit", {"10.0.0.1=alpha", "10.0.0.2=beta"}, "10.0.0.2", "beta"},
      {"unknown key is empty", {"10.0.0.1=alpha"}, "10.0.0.9", ""},
      {"empty key is unknown", {"10.0.0.1=alpha"}, "", ""},
      {"empty list", {}, "10.0.0.1", ""},
      {"prefix key does not take the longer one", {"192.168.20.50=fifty"}, "192.168.20.5", ""},
      {"longer key does not take the prefix", {"192.168.20.5=five"}, "192.168.20.50", ""},
      {"prefix and longer key together, short", {"192.168.20.50=fifty", "192.168.20.5=five"}, "192.168.20.5", "five"},
      {"prefix and longer key together, long", {"192.168.20.5=five", "192.168.20.50=fifty"}, "192.168.20.50", "fifty"},
      {"duplicate key gives the smallest value ignoring case", {"192.168.20.5=PC-B", "192.168.20.5=pc-a"}, "192.168.20.5", "pc-a"},
      {"duplicate key, other input order", {"192.168.20.5=pc-a", "192.168.20.5=PC-B"}, "192.168.20.5", "pc-a"},
      {"keys are case-sensitive", {"Alpha=upper", "alpha=lower"}, "Alpha", "upper"},
      {"keys are case-sensitive, lower", {"Alpha=upper", "alpha=lower"}, "alpha", "lower"},
      {"line without = has no value", {"10.0.0.1"}, "10.0.0.1", ""},
      {"value keeps a second =", {"10.0.0.7=A=B"}, "10.0.0.7", "A=B"},
      {"8-bit bytes in keys and values", {"h\xE9te=caf\xE9", "hote=plain"}, "h\xE9te", "caf\xE9"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    TQuickList list;
    for (const std::string& line : c.lines) list.Add(line);
    EXPECT_EQ(list.Lookup(c.key), c.expected);
  }
}

// Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "literal" + std::string.
std::string HostAddress(int a, int b) {
  std::string address = "10.";
  address.append(std::to_string(a)).append(".1.").append(std::to_string(b));
  return address;
}

std::string HostName(int a, int b) { return std::string("n").append(std::to_string(a * 256 + b)); }

TEST(QuickListTest, ManyAddressesAllResolve) {
  TQuickList list;
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 256; ++b) list.Add(HostAddress(a, b) + "=" + HostName(a, b));
  }
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 256; ++b) ASSERT_EQ(list.Lookup(HostAddress(a, b)), HostName(a, b));
  }
}

TEST(QuickListTest, KeysAreACacheRebuiltWhenOutOfStep) {
  TQuickList list;
  list.Add("10.0.0.1=one");
  EXPECT_EQ(list.KeyCount(), 0);
  EXPECT_EQ(list.Lookup("10.0.0.1"), "one");
  EXPECT_EQ(list.KeyCount(), 1);
  EXPECT_TRUE(list.Sorted());

  list.Add("10.0.0.2=two");  // empties Keys; the lookup rebuilds them
  EXPECT_EQ(list.KeyCount(), 0);
  EXPECT_EQ(list.Lookup("10.0.0.2"), "two");
  EXPECT_EQ(list.KeyCount(), 2);
}

TEST(QuickListTest, SortedListOrdersPunctuationBeforeDigitsBeforeLetters) {
  TQuickList list;
  for (const char* line : {"b", "A", "1", "a.", "a=", "a0", "-"}) list.Add(line);
  list.SetSorted(true);
  std::vector<std::string> got;
  for (int i = 0; i < list.Count(); ++i) got.push_back(list.Get(i));
  EXPECT_EQ(got, (std::vector<std::string>{"-", "1", "A", "a.", "a=", "a0", "b"}));
}

TEST(QuickListTest, KeyOfAndValueOfSplitAtTheFirstEquals) {
  EXPECT_EQ(TQuickList::KeyOf("a=b=c"), "a");
  EXPECT_EQ(TQuickList::ValueOf("a=b=c"), "b=c");
  EXPECT_EQ(TQuickList::KeyOf("plain"), "plain");
  EXPECT_EQ(TQuickList::ValueOf("plain"), "");
}

}  // namespace
}  // namespace flowlens
