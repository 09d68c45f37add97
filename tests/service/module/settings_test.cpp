// The service's settings: defaults, every key read, and the schedule's names.
#include "service/module/settings.h"

#include <gtest/gtest.h>

namespace flowkeeper {
namespace {

TEST(ServiceSettingsTest, AnEmptyFileGivesTheDefaults) {
  const common::IniFile empty = common::IniFile::Parse("");
  const ServiceNames names = ServiceNames::Read(empty);
  EXPECT_EQ(names.Name, "Zarudez");
  EXPECT_EQ(names.Display, "Zarudez");
  const ServiceSettings settings = ServiceSettings::Read(empty);
  EXPECT_EQ(settings.Router, "192.168.20.1");
  EXPECT_EQ(settings.AccountingPath, "/accounting/ip.cgi");
  EXPECT_EQ(settings.SshPort, 22);
  EXPECT_FALSE(settings.MonitorNXAP);
  EXPECT_FALSE(settings.NamesRouter());
  const StartSettings start = StartSettings::Read(empty);
  ASSERT_EQ(start.Networks.size(), 1u);
  EXPECT_EQ(start.Networks[0].Address, "192.168.20.0");
  EXPECT_EQ(start.Networks[0].Mask, "255.255.252.0");
  EXPECT_EQ(start.ServicePort, 80);
}

TEST(ServiceSettingsTest, EveryKeyIsRead) {
  const common::IniFile file = common::IniFile::Parse(
      "[settings]\nServiceName=Flow\nServiceDisplayName=Flow shown\nMikrotik=127.0.0.1:81\n"
      "MikrotikSSHUser=admin\nMikrotikSSHPassword=secret\nMikrotikSSHPort=$16\nMikrotikSSHHostKey=SHA256:x\n"
      "DeleteSuffix=.lan\nUppercaseStatic=1\nMonitorNXAP=1\nNetwork=10.0.0.0, 192.168.020.0\n"
      "Mask=255.0.0.0,255.255.255.0\nServicePort=$1F90\n");
  const ServiceNames names = ServiceNames::Read(file);
  EXPECT_EQ(names.Name, "Flow");
  EXPECT_EQ(names.Display, "Flow shown");
  const ServiceSettings settings = ServiceSettings::Read(file);
  EXPECT_EQ(settings.Router, "127.0.0.1:81");
  EXPECT_EQ(settings.User, "admin");
  EXPECT_EQ(settings.Password, "secret");
  EXPECT_EQ(settings.SshPort, 22);
  EXPECT_EQ(settings.SshHostKey, "SHA256:x");
  EXPECT_EQ(settings.DeleteSuffix, ".lan");
  EXPECT_TRUE(settings.UppercaseStatic);
  EXPECT_TRUE(settings.MonitorNXAP);
  EXPECT_EQ(settings.AccountingPath, "/api/traffic/data") << "appliance mode has its own default path";
  EXPECT_TRUE(settings.NamesRouter());
  const StartSettings start = StartSettings::Read(file);
  ASSERT_EQ(start.Networks.size(), 2u);
  EXPECT_EQ(start.Networks[0].Address, "10.0.0.0");
  EXPECT_EQ(start.Networks[0].Mask, "255.0.0.0");
  EXPECT_EQ(start.Networks[1].Address, "192.168.020.0") << "leading zeros are decimal, as written";
  EXPECT_EQ(start.Networks[1].Mask, "255.255.255.0");
  EXPECT_EQ(start.ServicePort, 8080);
}

// Each group refuses its own bad values with a sentence naming the setting.
TEST(ServiceSettingsTest, BadValuesAreRefusedByTheirGroup) {
  struct Case {
    const char* Name;
    const char* Ini;
    const char* Error;
  };
  const Case cases[] = {
      {"service name with a blank", "ServiceName=my service\n",
       "The service name \"my service\" (setting ServiceName) cannot be used: a service name consists of ASCII "
       "letters, digits and underscores and does not begin with a digit"},
      {"service name with a leading digit", "ServiceName=2flow\n", "(setting ServiceName) cannot be used"},
      {"ssh port zero", "MikrotikSSHPort=0\n", "MikrotikSSHPort must be a TCP port from 1 to 65535, not \"0\""},
      {"ssh port no number", "MikrotikSSHPort=ssh\n", "MikrotikSSHPort must be a TCP port from 1 to 65535, not \"ssh\""},
      {"service port too large", "ServicePort=70000\n", "ServicePort must be a TCP port from 1 to 65535, not \"70000\""},
      {"service port negative in hex", "ServicePort=$FFFFFFFF\n",
       "ServicePort must be a TCP port from 1 to 65535, not \"$FFFFFFFF\""},
      {"network no address", "Network=10.0.0\nMask=255.0.0.0\n",
       "The setting Network holds \"10.0.0\", which is not an address like 192.168.20.0"},
      {"mask no address", "Network=10.0.0.0\nMask=255.0.0.0.0\n",
       "The setting Mask holds \"255.0.0.0.0\", which is not an address like 192.168.20.0"},
      {"lists of different lengths", "Network=10.0.0.0,10.1.0.0\nMask=255.0.0.0\n", "Invalid network and mask setup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const common::IniFile file = common::IniFile::Parse(std::string("[Settings]\n") + c.Ini);
    try {
      ServiceNames::Read(file);
      ServiceSettings::Read(file);
      StartSettings::Read(file);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.Error), std::string::npos) << error.what();
    }
  }
}

TEST(ClearScheduleSettingTest, MonthlyInAnyCaseElseWeekly) {
  const struct {
    const char* value;
    ClearSchedule schedule;
  } cases[] = {{"MONTHLY", ClearSchedule::Monthly}, {"monthly", ClearSchedule::Monthly},
               {"Monthly", ClearSchedule::Monthly}, {"WEEKLY", ClearSchedule::Weekly},
               {"", ClearSchedule::Weekly},         {"month", ClearSchedule::Weekly}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto file = common::IniFile::Parse(std::string("[Settings]\nClearSchedule=") + c.value + "\n");
    EXPECT_EQ(ServiceSettings::Read(file).Schedule, c.schedule);
  }
  EXPECT_EQ(ServiceSettings::Read(common::IniFile::Parse("")).Schedule, ClearSchedule::Weekly);
}

}  // namespace
}  // namespace flowkeeper
