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
  EXPECT_EQ(start.Network, "192.168.20.0");
  EXPECT_EQ(start.Mask, "255.255.252.0");
  EXPECT_EQ(start.ServicePort, 80);
}

TEST(ServiceSettingsTest, EveryKeyIsRead) {
  const common::IniFile file = common::IniFile::Parse(
      "[settings]\nServiceName=Flow\nServiceDisplayName=Flow shown\nMikrotik=127.0.0.1:81\n"
      "MikrotikSSHUser=admin\nMikrotikSSHPassword=secret\nMikrotikSSHPort=$16\nMikrotikSSHHostKey=SHA256:x\n"
      "DeleteSuffix=.lan\nUppercaseStatic=1\nMonitorNXAP=1\nNetwork=10.0.0.0\nMask=255.0.0.0\nServicePort=8080\n");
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
  EXPECT_EQ(start.Network, "10.0.0.0");
  EXPECT_EQ(start.Mask, "255.0.0.0");
  EXPECT_EQ(start.ServicePort, 8080);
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
