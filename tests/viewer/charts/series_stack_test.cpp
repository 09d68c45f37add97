// Series bookkeeping of a stacked chart: PlotHost, FindSeries, PadSeries, ColourSeries, Clear.
#include "viewer/charts/series_stack.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "viewer/charts/series_palette.h"
#include "viewer/charts/str_to_ip.h"

namespace flowlens {
namespace {

struct Host {
  std::string Name;
  std::string Address;
  double Value = 0;
};

std::string AddressOf(int i) { return "10.0.0." + std::to_string(i + 1); }

std::vector<Host> Hosts(int count, double value = 5) {
  std::vector<Host> hosts;
  for (int i = 0; i < count; ++i) hosts.push_back({"host" + std::to_string(i), AddressOf(i), value});
  return hosts;
}

// What one table does to a chart: host p at stack position p, then the poll
// count moves on and the series are padded.
class SeriesStackTest : public ::testing::Test {
 protected:
  // Each host is plotted at its index, with the poll count before the increment as its X; padding
  // then brings every series up to the new count.
  void Table(const std::vector<Host>& hosts) {
    for (size_t p = 0; p < hosts.size(); ++p) {
      Stack.PlotHost(static_cast<int>(p), hosts[p].Name, hosts[p].Address, hosts[p].Value, PollCount);
    }
    PollCount += 1;
    Stack.PadSeries(PollCount);
  }

  // Titles in stack position order, from position 0 upwards.
  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (const StackSeries& s : Stack.Series()) titles.push_back(s.Title);
    return titles;
  }

  SeriesStack Stack;
  double PollCount = 0;
};

// Positions follow the newest table: c, a and b keep their series but change places, and
// FindSeries gives the new position, or -1 for an unknown address.
TEST_F(SeriesStackTest, SeriesFollowTheTableOrder) {
  Table({{"a", "10.0.0.1", 1}, {"b", "10.0.0.2", 2}, {"c", "10.0.0.3", 3}});
  Table({{"c", "10.0.0.3", 3}, {"a", "10.0.0.1", 1}, {"b", "10.0.0.2", 2}});
  EXPECT_EQ(Titles(), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(Stack.FindSeries("10.0.0.2"), 2);
  EXPECT_EQ(Stack.FindSeries("10.0.0.9"), -1);
  EXPECT_EQ(Stack.Series()[0].Tag, StrToIP("10.0.0.3"));
}

// 100 tables of 30 hosts leave the stack at 30 full series; plotting a new host at 3 reuses the
// series at 28 instead of adding a 31st.
TEST_F(SeriesStackTest, FullChartHandsTheSeriesAt28ToANewHost) {
  for (int t = 0; t < 100; ++t) Table(Hosts(30));
  const StackSeries old_28 = Stack.Series()[28];
  const StackSeries old_3 = Stack.Series()[3];
  ASSERT_EQ(old_28.Points.size(), 100u);

  Stack.PlotHost(3, "newcomer", "10.9.9.9", 77, PollCount);

  ASSERT_EQ(Stack.Series().size(), 30u);
  const StackSeries& taken = Stack.Series()[3];
  EXPECT_EQ(taken.Title, "newcomer");
  EXPECT_EQ(taken.Tag, StrToIP("10.9.9.9"));
  ASSERT_EQ(taken.Points.size(), 100u);
  // The old points stay, less the oldest one; the new point comes last.
  EXPECT_EQ(taken.Points.front().X, old_28.Points[1].X);
  EXPECT_EQ(taken.Points[98].Y, old_28.Points[99].Y);
  EXPECT_EQ(taken.Points.back().X, PollCount);
  EXPECT_EQ(taken.Points.back().Y, 77);
  // The series in between shifted down by one; the host of the old series 28 is gone.
  EXPECT_EQ(Stack.Series()[4].Title, old_3.Title);
  EXPECT_EQ(Stack.Series()[29].Title, "host29");
  EXPECT_EQ(Stack.FindSeries(AddressOf(28)), -1);
}

TEST_F(SeriesStackTest, UnreadableAddressSharesTagZeroWithOther) {
  std::vector<Host> hosts = Hosts(29);
  hosts.push_back({"Other", "0.0.0.0", 40});
  Table(hosts);
  ASSERT_EQ(Stack.FindSeries("0.0.0.0"), 29);

  Stack.PlotHost(5, "", "not.an.ip.text", 9, PollCount);

  EXPECT_EQ(Stack.FindSeries("0.0.0.0"), 5);
  const StackSeries& moved = Stack.Series()[5];
  EXPECT_EQ(moved.Title, "not.an.ip.text");
  EXPECT_EQ(moved.Points.back().Y, 9);
  EXPECT_EQ(moved.Points[98].Y, 40);  // the "Other" point of the table before
}

TEST_F(SeriesStackTest, EmptyAddressIsTaggedAs192_168_1_1) {
  struct Case {
    const char* Name;
    const char* HostName;
    const char* ExpectedTitle;
  };
  const Case cases[] = {{"named", "printer", "printer"}, {"no name either", "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SeriesStack stack;
    stack.PlotHost(0, c.HostName, "", 1, 0);
    ASSERT_EQ(stack.Series().size(), 1u);
    EXPECT_EQ(stack.Series()[0].Tag, 0xC0A80101u);
    EXPECT_EQ(stack.Series()[0].Title, c.ExpectedTitle);
    EXPECT_EQ(stack.FindSeries("192.168.1.1"), 0);
  }
}

TEST_F(SeriesStackTest, KeepsTheNewest100Points) {
  // 150 tables with values 0 to 149 leave the newest 100: values 50 to 149 at X from PollCount -
  // 100 on.
  for (int t = 0; t < 150; ++t) Table({{"a", "10.0.0.1", static_cast<double>(t)}});
  const std::vector<ChartPoint>& points = Stack.Series()[0].Points;
  ASSERT_EQ(points.size(), 100u);
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].X, PollCount - 100 + static_cast<double>(i));
    EXPECT_EQ(points[i].Y, 50 + static_cast<double>(i));
  }
}

TEST_F(SeriesStackTest, PadSeriesFillsANewSeriesWithZerosToTheLeft) {
  struct Case {
    const char* Name;
    int TablesBefore;
    bool ClearFirst;
  };
  const Case cases[] = {
      {"series of the first table", 0, false},
      {"series of a host that appears later", 7, false},
      {"series made after a clear", 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from an empty stack at poll count 40.
    Stack.Clear();
    PollCount = 40;
    for (int t = 0; t < c.TablesBefore; ++t) Table({{"a", "10.0.0.1", 3}});
    if (c.ClearFirst) Stack.Clear();
    Table({{"a", "10.0.0.1", 3}, {"b", "10.0.0.2", 8}});

    // Series b joins only in the last table, so it gets 99 zeros to the left; after 7 earlier
    // tables, PollCount is 48 and the zeros sit at X -52 to 46, with 8 at 47.
    const std::vector<ChartPoint>& points = Stack.Series()[1].Points;
    ASSERT_EQ(points.size(), 100u);
    for (int i = 0; i < 99; ++i) {
      EXPECT_EQ(points[static_cast<size_t>(i)].X, PollCount - 100 + i);
      EXPECT_EQ(points[static_cast<size_t>(i)].Y, 0);
    }
    EXPECT_EQ(points[99].X, PollCount - 1);
    EXPECT_EQ(points[99].Y, 8);
  }
}

// A series that already has 100 points is not padded again, so its first X stays even for a poll
// count 50 higher.
TEST_F(SeriesStackTest, PadSeriesLeavesFullSeriesAlone) {
  Table(Hosts(3));
  const std::vector<StackSeries> before = Stack.Series();
  Stack.PadSeries(PollCount + 50);
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(Stack.Series()[i].Points.front().X, before[i].Points.front().X);
  }
}

TEST_F(SeriesStackTest, MovesWithinTheListAndRefusesPositionsBeyondIt) {
  struct Case {
    const char* Name;
    int Position;
    const char* Address;
    bool Throws;
    std::vector<std::string> Titles;  // after the call
  };
  const Case cases[] = {
      {"existing series moves up", 0, "10.0.0.3", false, {"x", "host0", "host1"}},
      {"existing series moves down", 2, "10.0.0.1", false, {"host1", "host2", "x"}},
      {"new series appended then moved", 1, "10.0.0.9", false, {"host0", "x", "host1", "host2"}},
      {"new series at the end stays", 3, "10.0.0.9", false, {"host0", "host1", "host2", "x"}},
      {"address named twice asks for a position past the end", 3, "10.0.0.1", true, {"x", "host1", "host2"}},
      {"new series past the end", 5, "10.0.0.9", true, {"host0", "host1", "host2", "x"}},
      {"negative position", -1, "10.0.0.2", true, {"host0", "x", "host2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Stack.Clear();
    Table(Hosts(3));
    if (c.Throws) {
      EXPECT_THROW(Stack.PlotHost(c.Position, "x", c.Address, 1, PollCount), std::out_of_range);
    } else {
      Stack.PlotHost(c.Position, "x", c.Address, 1, PollCount);
    }
    EXPECT_EQ(Titles(), c.Titles);
  }
}

TEST_F(SeriesStackTest, ColourSeriesColoursByPosition) {
  Table(Hosts(3));
  // A moved series keeps its old colour until ColourSeries gives each series the palette colour of
  // its current position.
  Stack.PlotHost(0, "c", "10.0.0.3", 1, PollCount);  // moves host2's series (colour 2) to the bottom
  EXPECT_EQ(Stack.Series()[0].Colour, SeriesPalette[2]);
  Stack.ColourSeries();
  for (size_t i = 0; i < Stack.Series().size(); ++i) EXPECT_EQ(Stack.Series()[i].Colour, SeriesPalette[i]);
}

}  // namespace
}  // namespace flowlens
