// Stacked bands of a chart and the band under a point.
#include "viewer/charts/stack_bands.h"

#include <gtest/gtest.h>

#include <vector>

namespace flowlens {
namespace {

StackSeries Series(std::vector<ChartPoint> points) {
  StackSeries s;
  s.Points = std::move(points);
  return s;
}

TEST(StackBandsTest, EachBandLiesOnTheSumOfTheSeriesBelow) {
  const StackShape shape = DeriveBands({
      Series({{1, 10}, {2, 20}, {3, 5}}),
      Series({{1, 1}, {2, 2}, {3, 3}}),
      Series({{2, 100}, {3, 0}}),  // no point at X = 1
  });
  ASSERT_EQ(shape.Bands.size(), 3u);
  const Band& second = shape.Bands[1];
  EXPECT_EQ(second.Lower[1].Y, 20);
  EXPECT_EQ(second.Upper[1].Y, 22);
  const Band& third = shape.Bands[2];
  ASSERT_EQ(third.Lower.size(), 2u);
  EXPECT_EQ(third.Lower[0].X, 2);
  EXPECT_EQ(third.Lower[0].Y, 22);
  EXPECT_EQ(third.Upper[0].Y, 122);
  EXPECT_EQ(shape.TopOfStack, 122);
  EXPECT_EQ(shape.MinX, 1);
  EXPECT_EQ(shape.MaxX, 3);
}

TEST(StackBandsTest, EmptyChartHasNoShape) {
  for (const std::vector<StackSeries>& series : {std::vector<StackSeries>{}, {Series({})}}) {
    const StackShape shape = DeriveBands(series);
    EXPECT_EQ(shape.TopOfStack, 0);
    EXPECT_EQ(shape.MinX, 0);
    EXPECT_EQ(shape.MaxX, 0);
  }
}

TEST(StackBandsTest, BandAtFindsTheBandUnderAPoint) {
  const StackShape shape = DeriveBands({
      Series({{0, 10}, {10, 10}}),
      Series({{0, 0}, {10, 20}}),  // 0 at the left edge, 20 at the right
      Series({{0, 0}, {10, 0}}),   // empty band on top
  });
  struct Case {
    const char* Name;
    double X, Y;
    int Expected;
  };
  const Case cases[] = {
      {"inside the bottom band", 5, 4, 0},
      {"inside the second band, between its points", 5, 15, 1},
      {"above the second band where it is thin", 1, 13, -1},
      {"above the whole stack", 5, 40, -1},
      {"left of every point", -1, 4, -1},
      {"right of every point", 11, 4, -1},
      {"boundary goes to the band on top", 5, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(BandAt(shape.Bands, c.X, c.Y), c.Expected);
  }
}

}  // namespace
}  // namespace flowlens
