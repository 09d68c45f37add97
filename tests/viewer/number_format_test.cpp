// The number texts: bytes, bits, speeds, in the user's grouping and decimal characters.
#include "viewer/number_format.h"

#include <gtest/gtest.h>

namespace flowlens {
namespace {

const QLocale kUs(QLocale::English, QLocale::UnitedStates);
const QLocale kGerman(QLocale::German, QLocale::Germany);

struct FormatCase {
  const char* name;
  QString (*format)(int64_t, bool, const QLocale&);
  int64_t value;
  bool per_second;
  const QLocale* locale;
  const char* expected;
};

TEST(NumberFormatTest, BytesAndBits) {
  const FormatCase cases[] = {
      {"zero bytes is empty", FormatBytes, 0, true, &kUs, ""},
      {"zero bits is empty", FormatBits, 0, true, &kUs, ""},
      {"no unit below kilo", FormatBytes, 512, false, &kUs, "0.50 kB"},
      {"grouped kilobytes", FormatBytes, 1048552, false, &kUs, "1,023.98 kB"},
      {"megabytes", FormatBytes, 9912004, false, &kUs, "9.45 MB"},
      {"kilobytes", FormatBytes, 734003, false, &kUs, "716.80 kB"},
      {"gigabytes per second", FormatBytes, 1073741824, true, &kUs, "1.00 GB/s"},
      {"negative stays in kilobytes", FormatBytes, -5000000, false, &kUs, "-4,882.81 kB"},
      {"bytes per second", FormatBytes, 10000, true, &kUs, "9.77 kB/s"},
      {"kilobits", FormatBits, 10000, true, &kUs, "80.00 kb/s"},
      {"small kilobits", FormatBits, 600, true, &kUs, "4.80 kb/s"},
      {"eleven characters", FormatBits, 12500, true, &kUs, "100.00 kb/s"},
      {"ten characters", FormatBits, 12499, true, &kUs, "99.99 kb/s"},
      {"megabits", FormatBits, 125000, true, &kUs, "1.00 Mb/s"},
      {"gigabits", FormatBits, 250000000, true, &kUs, "2.00 Gb/s"},
      {"German grouping and decimals", FormatBytes, 1048552, false, &kGerman, "1.023,98 kB"},
      {"bits wrap instead of overflowing", FormatBits, INT64_C(1) << 61, false, &kUs, ""},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.format(c.value, c.per_second, *c.locale).toStdString(), c.expected);
  }
}

TEST(NumberFormatTest, GroupingIsUsedEvenWhereTheLocaleOmitsIt) {
  EXPECT_EQ(FormatBytes(1048552, false, QLocale::c()).toStdString(), "1,023.98 kB");
}

TEST(NumberFormatTest, SpeedTextFollowsTheUnit) {
  EXPECT_EQ(SpeedText(10000, true, kUs).toStdString(), "80.00 kb/s");
  EXPECT_EQ(SpeedText(10000, false, kUs).toStdString(), "9.77 kB/s");
  EXPECT_EQ(SpeedText(0, true, kUs).toStdString(), "");
}

}  // namespace
}  // namespace flowlens
