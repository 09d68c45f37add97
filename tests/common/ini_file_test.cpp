// INI settings: sections, keys, trimming, quotes, integers and defaults.
#include "common/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace common {
namespace {

TEST(IniFileTest, ReadsStringsWithProfileRules) {
  const IniFile ini = IniFile::Parse(
      "; comment\r\n"
      "[other]\nMikrotik=10.9.9.9\n"
      "[Settings]\r\n"
      "  Mikrotik  =  127.0.0.1:8080  \r\n"
      "mikrotik=second wins nothing\n"
      "Empty=\n"
      "Quoted=\"a b\"\n"
      "garbage line without equals\n"
      "\x01\xff=binary\n"
      "Long=" + std::string(5000, 'x') + "\n");
  EXPECT_EQ(ini.ReadString("Settings", "Mikrotik", "d"), "127.0.0.1:8080");
  EXPECT_EQ(ini.ReadString("SETTINGS", "MIKROTIK", "d"), "127.0.0.1:8080");
  EXPECT_EQ(ini.ReadString("other", "Mikrotik", "d"), "10.9.9.9");
  EXPECT_EQ(ini.ReadString("Settings", "Empty", "d"), "");
  EXPECT_EQ(ini.ReadString("Settings", "Missing", "d"), "d");
  EXPECT_EQ(ini.ReadString("Settings", "Quoted", "d"), "a b");
  EXPECT_EQ(ini.ReadString("Settings", "Long", "d").size(), IniFile::kMaxValueLength);
  EXPECT_EQ(ini.ReadString("Nowhere", "Mikrotik", "d"), "d");
  EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"other", "Settings"}));
}

TEST(IniFileTest, ListsEverySectionHeaderAsWrittenEvenEmptyOrRepeated) {
  const IniFile ini = IniFile::Parse("[Settings]\nA=1\n[ Router east ]\n[Quotas]\n[router EAST]\nB=2\n[Settings]\n");
  EXPECT_EQ(ini.SectionNames(),
            (std::vector<std::string>{"Settings", "Router east", "Quotas", "router EAST", "Settings"}));
  EXPECT_TRUE(IniFile::Parse("A=1\n").SectionNames().empty());
}

TEST(IniFileTest, ReadsIntegersAndBooleans) {
  struct Case {
    const char* value;
    int32_t expected;
  };
  const Case cases[] = {
      {"8080", 8080},        {"0x1F90", 8080},      {"0X1f90", 8080},      {"$1F90", 8080},
      {"-5", -5},            {"+7", 7},             {"word", 80},          {"", 80},
      {"12abc", 80},         {"99999999999", 80},   {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},              {"$FFFFFFFF", -1},     {"0x", 80},
      {"--1", 80},           {"1.5", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const IniFile ini = IniFile::Parse(std::string("[Settings]\nServicePort=") + c.value + "\n");
    EXPECT_EQ(ini.ReadInteger("Settings", "ServicePort", 80), c.expected);
  }
  const IniFile ini = IniFile::Parse("[Settings]\nA=true\nB=1\nC=0\nD=-3\n");
  EXPECT_FALSE(ini.ReadBool("Settings", "A", false));
  EXPECT_TRUE(ini.ReadBool("Settings", "A", true));
  EXPECT_TRUE(ini.ReadBool("Settings", "B", false));
  EXPECT_FALSE(ini.ReadBool("Settings", "C", true));
  EXPECT_TRUE(ini.ReadBool("Settings", "D", false));
  EXPECT_TRUE(ini.ReadBool("Settings", "Missing", true));
}

TEST(IniFileTest, MissingOrUnreadableFileGivesDefaults) {
  const IniFile missing = IniFile::Load("/nonexistent/dir/Flowkeeper.ini");
  EXPECT_EQ(missing.ReadInteger("Settings", "ServicePort", 80), 80);
  const IniFile directory = IniFile::Load(std::filesystem::temp_directory_path());
  EXPECT_EQ(directory.ReadString("Settings", "Mikrotik", "d"), "d");
}

}  // namespace
}  // namespace common
