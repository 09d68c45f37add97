// Round tick steps and the decimals of their labels.
#include "viewer/charts/axis_ticks.h"

#include <gtest/gtest.h>

namespace flowlens {
namespace {

// The expected step is the smallest of 1, 2 or 5 times a power of ten that covers Range in at most
// MaxSteps and is not below Minimum: 55125 / 4 = 13781 gives 20000, 0.37 / 4 = 0.0925 gives 0.1,
// and 100 / 5 = 20 stays.
TEST(AxisTicksTest, StepsAreOneTwoOrFiveTimesAPowerOfTen) {
  struct Case {
    const char* Name;
    double Range;
    int MaxSteps;
    double Minimum;
    double Step;
  };
  const Case cases[] = {
      {"traffic of 55125 kbits/s in four steps", 55125, 4, 0, 20000},
      {"9414 in four steps", 9414, 4, 0, 5000},
      {"an exact multiple stays", 100, 5, 0, 20},
      {"capacity 10000 in two steps", 10000, 2, 0, 5000},
      {"small values", 0.37, 4, 0, 0.1},
      {"one step only", 730, 1, 0, 1000},
      {"empty poll axis: at least one poll", 1, 5, 1, 1},
      {"99 polls in five steps", 99, 5, 1, 20},
      {"no range", 0, 4, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_DOUBLE_EQ(NiceStep(c.Range, c.MaxSteps, c.Minimum), c.Step);
  }
}

// The format keeps just the decimals a step needs: 0.5 needs one, 0.05 needs two, whole steps
// none.
TEST(AxisTicksTest, LabelsShowTheDecimalsTheStepNeeds) {
  const std::pair<double, const char*> cases[] = {{20000, "%.0f"}, {1, "%.0f"}, {0.5, "%.1f"}, {0.1, "%.1f"}, {0.05, "%.2f"}};
  for (const auto& [step, format] : cases) {
    SCOPED_TRACE(step);
    EXPECT_EQ(LabelFormat(step), format);
  }
}

}  // namespace
}  // namespace flowlens
