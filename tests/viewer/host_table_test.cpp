// Reading table texts and pages: lines, host lines, the row and chart rules, host-name lines, cell styles.
#include "viewer/cell_style.h"
#include "viewer/charts/series_palette.h"
#include "viewer/host_names.h"
#include "viewer/host_table.h"
#include "viewer/page_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace flowlens {
namespace {

using Lines = std::vector<std::string>;

TEST(PageLinesTest, SplitLinesLikeTheClassicList) {
  const struct {
    const char* name;
    std::string text;
    Lines expected;
  } cases[] = {
      {"empty", "", {}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"CR alone gives the same lines", "a\rb\r", {"a", "b"}},
      {"LF alone", "a\nb", {"a", "b"}},
      {"CR CR gives an empty line", "a\r\rb", {"a", "", "b"}},
      {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
      {"no line end at all", "abc", {"abc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitLines(c.text), c.expected);
  }
}

TEST(PageLinesTest, CutAtTag) {
  EXPECT_EQ(CutAtTag("1.2.3.4,1,2,3,4<BR />"), "1.2.3.4,1,2,3,4");
  EXPECT_EQ(CutAtTag("no tag"), "no tag");
  EXPECT_EQ(CutAtTag("<html>"), "");
}

TEST(PageLinesTest, SplitHistoryFeedsEachSegmentInPageOrder) {
  const Lines page = {"head", "a", "", "###<br>", "b", "", "###", "c", "", "###<br>", "</body></html>"};
  const auto tables = SplitHistory(page);
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0], (Lines{"head", "a", ""}));
  EXPECT_EQ(tables[1], (Lines{"b", ""}));
  EXPECT_EQ(tables[2], (Lines{"c", ""}));
  EXPECT_TRUE(SplitHistory({"head", "a", " ###", "#### "}).empty());
}

TEST(PageLinesTest, DecodeTextTakesUtf8OrElseLatin1) {
  EXPECT_EQ(DecodeText("caf\xC3\xA9"), QString::fromUtf8("café"));
  EXPECT_EQ(DecodeText("caf\xE9"), QString::fromUtf8("café"));
}

TEST(HostNamesTest, TidyTurnsSourceLinesIntoEntries) {
  TQuickList names;
  names.Assign({"<html><head><title>IP info from Mikrotik</title></head>DHCP Leases:<br>",
                "  192.168.20.5 = Accounting-Laptop-01<br>", "<br>", "Total:  12<br>", "10.0.0.7=A=B",
                "10.0.0.8=<br>", "10.0.0.9=caf\xC3\xA9-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
                "10.0.0.10=\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9", "</body></html>"});
  TidyHostNames(names);
  std::vector<std::string> got;
  for (int i = 0; i < names.Count(); ++i) got.push_back(names.Get(i));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "10.0.0.10=\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9",
                     "10.0.0.7=A",
                     "10.0.0.9=caf\xC3\xA9-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
                     "192.168.20.5=Accounting-Lapt",
                 }));
  EXPECT_TRUE(names.Sorted());
  EXPECT_EQ(names.Lookup("192.168.20.5"), "Accounting-Lapt");
}

TEST(HostNamesTest, TidyIsStableWhenRunTwice) {
  TQuickList names;
  names.Assign({"10.0.0.1 = Some-Very-Long-Machine-Name<br>", "10.0.0.2=b"});
  TidyHostNames(names);
  const std::string first = names.Get(0);
  names.SetSorted(false);
  TidyHostNames(names);
  EXPECT_EQ(names.Get(0), first);
  EXPECT_EQ(names.Count(), 2);
}

TEST(HostTableTest, ParseHostLine) {
  const struct {
    const char* name;
    const char* line;
    HostLine expected;
  } cases[] = {
      {"full line", "192.168.20.15,600,10000,734003,9912004<BR />", {"192.168.20.15", 600, 10000, 734003, 9912004, 10600}},
      {"missing fields read 0", "10.0.0.1,5", {"10.0.0.1", 5, 0, 0, 0, 5}},
      {"non-numeric fields read 0", "10.0.0.1,x,7,1e3,12abc", {"10.0.0.1", 0, 7, 0, 0, 7}},
      {"no comma: the whole cut line is the address", "garbage here<br>", {"garbage here", 0, 0, 0, 0, 0}},
      {"address untrimmed, negative numbers", " 10.0.0.1 ,-5,+6,-7,8", {" 10.0.0.1 ", -5, 6, -7, 8, 1}},
      {"speed sum read from the uncut line", "a,1,2<BR />", {"a", 1, 2, 0, 0, 1}},
      {"too large for 64 bits reads 0", "a,99999999999999999999,1,2,3", {"a", 0, 1, 2, 3, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HostLine got = ParseHostLine(c.line);
    EXPECT_EQ(got.Address, c.expected.Address);
    EXPECT_EQ(got.SendSpeed, c.expected.SendSpeed);
    EXPECT_EQ(got.RecvSpeed, c.expected.RecvSpeed);
    EXPECT_EQ(got.SendTotal, c.expected.SendTotal);
    EXPECT_EQ(got.RecvTotal, c.expected.RecvTotal);
    EXPECT_EQ(got.SpeedSum, c.expected.SpeedSum);
  }
}

TEST(HostTableTest, CompareSpeedPutsTheBusiestFirst) {
  EXPECT_EQ(CompareSpeed("a,1,2,0,0", "b,2,1,9,9"), 0);
  EXPECT_EQ(CompareSpeed("a,1,1", "b,5,0"), 1);
  EXPECT_EQ(CompareSpeed("a,5,0", "b,1,1"), -1);
}

// A table as the live page gives it: head + header line, host lines, closing line.
Lines Table(const std::vector<std::string>& hosts) {
  Lines lines = {"<html><head><title>Live traffic</title></head>IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />"};
  for (const std::string& host : hosts) lines.push_back(host + "<BR />");
  lines.push_back("</body></html>");
  return lines;
}

// n hosts 10.0.0.1 ... with the given speed (send = recv = speed).
std::vector<std::string> Hosts(int n, int idle_from = 0) {
  std::vector<std::string> hosts;
  for (int i = 1; i <= n; ++i) {
    const int speed = idle_from > 0 && i >= idle_from ? 0 : 100 + i;
    hosts.push_back("10.0.0." + std::to_string(i) + "," + std::to_string(speed) + "," + std::to_string(speed) + ",1000,1000");
  }
  return hosts;
}

TEST(HostTableTest, RowRules) {
  const struct {
    const char* name;
    Lines lines;
    TableOptions options;
    size_t rows;
    int row_count;
    size_t plots;
    bool other;
  } cases[] = {
      {"header and closing line only", Table({}), {true, false, true}, 0, 1, 0, false},
      {"header and closing, all rows shown", Table({}), {true, false, false}, 0, 1, 0, false},
      {"single line page", {"IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal"}, {true, false, true}, 0, 1, 0, false},
      {"35 busy hosts: all rows, Other", Table(Hosts(35)), {true, false, true}, 35, 36, 29, true},
      {"hosts 31 to 35 idle, active only", Table(Hosts(35, 31)), {true, false, true}, 30, 31, 29, true},
      {"hosts 31 to 35 idle, all rows", Table(Hosts(35, 31)), {true, false, false}, 35, 36, 29, true},
      {"idle hosts below 30 keep their rows", Table(Hosts(10, 5)), {true, false, true}, 10, 11, 10, false},
      {"current speed hides every idle host", Table(Hosts(10, 5)), {true, true, true}, 4, 5, 10, false},
      {"exactly 30 hosts: no Other", Table(Hosts(30)), {true, false, true}, 30, 31, 29, false},
      {"31 hosts: Other", Table(Hosts(31)), {true, false, true}, 31, 32, 29, true},
      {"replay writes no rows, active only", Table(Hosts(35)), {false, false, true}, 0, 1, 29, true},
      {"replay writes no rows, all rows", Table(Hosts(35)), {false, false, false}, 0, 36, 29, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TableView view = BuildTableView(c.lines, c.options);
    EXPECT_EQ(view.Rows.size(), c.rows);
    EXPECT_EQ(view.RowCount, c.row_count);
    EXPECT_EQ(view.Plots.size(), c.plots);
    EXPECT_EQ(view.PlotOther, c.other);
    for (size_t p = 0; p < view.Plots.size(); ++p) EXPECT_EQ(view.Plots[p].Position, static_cast<int>(p));
    if (c.other) {
      EXPECT_EQ(view.OtherPosition, 29);
    }
  }
}

TEST(HostTableTest, SumsCoverEveryHostAndOtherTheRest) {
  const TableView view = BuildTableView(Table(Hosts(32)), {true, false, true});
  int64_t speeds = 0;
  for (int i = 1; i <= 32; ++i) speeds += 100 + i;
  EXPECT_EQ(view.SendSpeedSum, speeds);
  EXPECT_EQ(view.RecvSpeedSum, speeds);
  EXPECT_EQ(view.SendTotalSum, 32000);
  EXPECT_EQ(view.OtherSendSpeed, 130 + 131 + 132);
  EXPECT_EQ(view.OtherRecvSpeed, 130 + 131 + 132);
}

TEST(HostTableTest, CurrentSpeedDropsTheClosingLineNotTheSlowestHost) {
  const TableView view = BuildTableView(Table({"10.0.0.1,1,0,9,9", "10.0.0.2,50,0,1,1"}), {true, true, true});
  ASSERT_EQ(view.Hosts.size(), 2u);
  EXPECT_EQ(view.Hosts[0].Address, "10.0.0.2");
  EXPECT_EQ(view.Hosts[1].Address, "10.0.0.1");
  EXPECT_EQ(view.Rows, (std::vector<int>{0, 1}));
}

TEST(HostTableTest, RepeatedAddressIsChartedOnceAndPositionsStayContiguous) {
  const TableView view = BuildTableView(
      Table({"10.0.0.1,5,5,9,9", "10.0.0.1,4,4,8,8", "10.0.0.2,3,3,7,7", "10.0.0.258,1,1,1,1"}), {true, false, true});
  ASSERT_EQ(view.Plots.size(), 2u);  // 10.0.0.258 has the tag of 10.0.0.2
  EXPECT_EQ(view.Plots[0].Host, 0);
  EXPECT_EQ(view.Plots[1].Host, 2);
  EXPECT_EQ(view.Plots[1].Position, 1);
  EXPECT_EQ(view.Rows.size(), 4u);
  EXPECT_EQ(view.SendSpeedSum, 13);
}

TEST(HostTableTest, OtherIsLeftOutWhenAHostHoldsItsTag) {
  std::vector<std::string> hosts = Hosts(31);
  hosts[3] = "not-an-address,1,1,1,1";  // reads as 0.0.0.0
  EXPECT_FALSE(BuildTableView(Table(hosts), {true, false, true}).PlotOther);
}

TEST(CellStyleTest, BoldSwatchAndGreyRules) {
  const struct {
    const char* name;
    int column, row;
    const char* c3;
    const char* c4;
    int bold_chars;
    bool bold;
    bool swatch;
    bool grey;
  } cases[] = {
      {"11 characters at 11 is bold", 3, 1, "100.00 kb/s", "", 11, true, false, false},
      {"10 characters at 11 is plain", 3, 1, "99.99 kb/s", "", 11, false, false, false},
      {"send column counts too", 5, 2, "", "100.00 kb/s", 11, true, false, false},
      {"M is always bold", 2, 3, "1.00 Mb/s", "", 11, true, false, false},
      {"MB too", 2, 3, "", "1.00 MB/s", 11, true, false, false},
      {"GB only by length", 2, 3, "1.00 GB/s", "", 11, false, false, false},
      {"GB at 9 is bold", 2, 3, "1.00 GB/s", "", 9, true, false, false},
      {"header row never bold", 3, 0, "Recv Speed", "Send Speed", 5, false, false, false},
      {"swatch in column 0 of row 1", 0, 1, "", "", 11, false, true, false},
      {"swatch in column 0 of row 29", 0, 29, "", "", 11, false, true, false},
      {"no swatch in column 1", 1, 5, "", "", 11, false, false, false},
      {"row 30 is grey, no swatch", 0, 30, "", "", 11, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CellStyle style = StyleOfCell(c.column, c.row, QString::fromLatin1(c.c3), QString::fromLatin1(c.c4), c.bold_chars);
    EXPECT_EQ(style.Bold, c.bold);
    EXPECT_EQ(style.Fill.has_value(), c.swatch);
    if (c.swatch) {
      EXPECT_EQ(*style.Fill, RgbToColor(SeriesPalette[static_cast<size_t>(c.row - 1)]));
    }
    EXPECT_EQ(style.Text.has_value(), c.grey);
    if (c.grey) {
      EXPECT_EQ(style.Text->rgb() & 0xFFFFFF, 0x606060u);
    }
  }
}

// Random pages from the characters that matter to the parsers: nothing may
// crash, and the table rules keep their invariants.
TEST(ParserFuzzTest, RandomPagesKeepTheInvariants) {
  std::string alphabet = "0123456789,.=<>-+ #\r\n\r\nabIP\xE9\xC3\xA9";
  alphabet.push_back('\0');
  std::mt19937 random(20240615);
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 400, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    const Lines lines = SplitLines(text);
    for (const std::string& line : lines) ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos);
    if (!lines.empty()) {
      for (const TableOptions options : {TableOptions{true, false, true}, TableOptions{true, true, true}, TableOptions{false, false, false}}) {
        const TableView view = BuildTableView(lines, options);
        ASSERT_LE(view.Rows.size(), view.Hosts.size());
        ASSERT_GE(view.RowCount, 1);
        for (size_t p = 0; p < view.Plots.size(); ++p) ASSERT_EQ(view.Plots[p].Position, static_cast<int>(p));
      }
    }
    SplitHistory(lines);
    TQuickList names;
    names.Assign(lines);
    TidyHostNames(names);
    for (int i = 0; i < names.Count(); ++i) ASSERT_FALSE(TQuickList::ValueOf(names.Get(i)).empty());
    if (!lines.empty()) names.Lookup(lines.front());
    DecodeText(text);
  }
}

}  // namespace
}  // namespace flowlens
