// Usage settings: day numbers and ISO dates, billing months, quota sizes and [Quotas] lines.
#include "service/usage/calendar.h"
#include "service/usage/usage_settings.h"

#include <gtest/gtest.h>

namespace flowkeeper {
namespace {

TEST(Calendar, DatesRoundTripAndBadDatesAreRefused) {
  EXPECT_EQ(ParseDay("1970-01-01"), 0);
  EXPECT_EQ(FormatDay(*ParseDay("2026-12-15")), "2026-12-15");
  EXPECT_EQ(*ParseDay("2028-03-01") - *ParseDay("2028-02-28"), 2);  // a leap year
  for (const char* bad : {"2026-02-29", "2026-13-01", "2026-00-10", "2026-1-5", "26-01-05", "2026-01-05x",
                          "2026/01/05", "", "2026-01-+5", "abcd-ef-gh"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseDay(bad).has_value());
  }
  // The clock counts days from 1899-12-30; noon of 2026-12-15 is day 46371.5.
  EXPECT_EQ(FormatDay(DayOfClock(46371.5)), "2026-12-15");
  EXPECT_EQ(MidnightOfDay(DayOfClock(46371.5)), 46371.0);
}

TEST(Calendar, BillingMonthsBeginOnTheBillingDay) {
  struct Case {
    const char* day;
    int billing_day;
    const char* month;
  };
  const Case cases[] = {
      {"2026-12-15", 1, "2026-12-01"},  {"2026-12-01", 1, "2026-12-01"},  {"2026-12-14", 15, "2026-11-15"},
      {"2026-12-15", 15, "2026-12-15"}, {"2027-01-14", 15, "2026-12-15"}, {"2027-01-10", 28, "2026-12-28"},
      {"2027-03-01", 28, "2027-02-28"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.day) + " billing day " + std::to_string(c.billing_day));
    EXPECT_EQ(FormatDay(BillingMonthStart(*ParseDay(c.day), c.billing_day)), c.month);
  }
}

TEST(Quotas, SizesAreWholeBytesWithPowersOfThousand) {
  const std::pair<const char*, int64_t> good[] = {
      {"123", 123}, {"5K", 5000}, {"5k", 5000}, {"50M", 50000000}, {"50G", 50000000000}, {"2T", 2000000000000}};
  for (const auto& [text, bytes] : good) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseQuotaSize(text), bytes);
  }
  for (const char* bad : {"", "G", "0", "0G", "-5G", "5.5G", "5 G", "5GB", "5P", "9999999999T", "+5"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseQuotaSize(bad).has_value());
  }
}

// The usage settings of `text` with the quotas of its `section`, as the start reads a router's.
UsageSettings ReadWithQuotas(const char* text, const char* section = "Quotas") {
  const common::IniFile ini = common::IniFile::Parse(text);
  UsageSettings settings = UsageSettings::Read(ini);
  settings.Quotas = QuotaTable::Parse(ini.ReadSectionLines(section), section);
  return settings;
}

TEST(Quotas, LinesGiveHostQuotasAndOneForEveryOtherHost) {
  const UsageSettings settings = ReadWithQuotas("[Quotas]\n192.168.20.15 = 50G\n*=200G\n; a comment\n10.0.0.1=1T\n");
  EXPECT_EQ(settings.Quotas.Find(0xC0A8140F), 50000000000);
  EXPECT_EQ(settings.Quotas.Find(0x0A000001), 1000000000000);
  EXPECT_EQ(settings.Quotas.Find(0x0A000002), 200000000000);
  EXPECT_FALSE(ReadWithQuotas("[Quotas]\n10.0.0.1=1G\n").Quotas.Find(1).has_value());
  EXPECT_EQ(settings.UsageDays, 400);
  EXPECT_EQ(settings.BillingDay, 1);
}

TEST(Quotas, ABadSettingOrLineIsAnErrorNamingIt) {
  struct Case {
    const char* name;
    const char* ini;
    const char* message;
    const char* section = "Quotas";
  };
  const Case cases[] = {
      {"no size", "[Quotas]\n192.168.20.15\n",
       "The quota line \"192.168.20.15\" in [Quotas] cannot be used: a quota line is ADDRESS=SIZE or *=SIZE, "
       "for example 192.168.20.15=50G"},
      {"a bad size", "[Quotas]\n192.168.20.15=50GB\n",
       "The quota line \"192.168.20.15=50GB\" in [Quotas] cannot be used: the size is not a whole number of bytes "
       "above 0 with an optional unit K, M, G or T"},
      {"a name for an address", "[Quotas]\nlaptop=5G\n",
       "The quota line \"laptop=5G\" in [Quotas] cannot be used: \"laptop\" is not an IPv4 address or *"},
      {"an octet above 255", "[Quotas]\n192.168.20.256=5G\n",
       "The quota line \"192.168.20.256=5G\" in [Quotas] cannot be used: \"192.168.20.256\" is not an IPv4 "
       "address or *"},
      {"a repeated address", "[Quotas]\n10.0.0.1=5G\n10.0.0.1=6G\n",
       "The quota line \"10.0.0.1=6G\" in [Quotas] cannot be used: the address has a quota line already"},
      {"two defaults", "[quotas]\n*=5G\n*=6G\n",
       "The quota line \"*=6G\" in [Quotas] cannot be used: the quota for every other host (*) is given twice"},
      {"a router's section", "[Quotas east]\n10.0.0.1=5 G\n",
       "The quota line \"10.0.0.1=5 G\" in [Quotas east] cannot be used: the size is not a whole number of bytes "
       "above 0 with an optional unit K, M, G or T",
       "Quotas east"},
      {"billing day 29", "[Settings]\nBillingDay=29\n", "BillingDay must be a day of the month from 1 to 28, not \"29\""},
      {"no usage days", "[Settings]\nUsageDays=0\n", "UsageDays must be a number of days from 1 to 36600, not \"0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ReadWithQuotas(c.ini, c.section);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace flowkeeper
