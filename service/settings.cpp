// The service's settings read from Flowkeeper.ini.
#include "service/settings.h"

#include "common/text.h"

namespace flowkeeper {

common::IniFile LoadSettingsFile(const std::filesystem::path& home) {
  return common::IniFile::Load(home / "Flowkeeper.ini");
}

ServiceNames ServiceNames::Read(const common::IniFile& file) {
  ServiceNames names;
  names.Name = file.ReadString(kSettingsSection, "ServiceName", kDefaultName);
  names.Display = file.ReadString(kSettingsSection, "ServiceDisplayName", kDefaultName);
  return names;
}

ServiceSettings ServiceSettings::Read(const common::IniFile& file) {
  ServiceSettings settings;
  settings.MonitorNXAP = file.ReadBool(kSettingsSection, "MonitorNXAP", false);
  settings.Router = file.ReadString(kSettingsSection, "Mikrotik", kDefaultRouter);
  settings.User = file.ReadString(kSettingsSection, "MikrotikSSHUser", "");
  settings.Password = file.ReadString(kSettingsSection, "MikrotikSSHPassword", "");
  settings.AccountingPath = file.ReadString(kSettingsSection, "AccountingPath",
                                            settings.MonitorNXAP ? kDefaultApiPath : kDefaultAccountingPath);
  settings.DeleteSuffix = file.ReadString(kSettingsSection, "DeleteSuffix", "");
  settings.Schedule = common::EqualsIgnoreCase(file.ReadString(kSettingsSection, "ClearSchedule", ""), "MONTHLY")
                          ? ClearSchedule::Monthly
                          : ClearSchedule::Weekly;
  settings.SshPort = file.ReadInteger(kSettingsSection, "MikrotikSSHPort", kDefaultSshPort);
  settings.SshHostKey = file.ReadString(kSettingsSection, "MikrotikSSHHostKey", "");
  settings.UppercaseStatic = file.ReadBool(kSettingsSection, "UppercaseStatic", false);
  return settings;
}

StartSettings StartSettings::Read(const common::IniFile& file) {
  StartSettings settings;
  settings.Network = file.ReadString(kSettingsSection, "Network", kDefaultNetwork);
  settings.Mask = file.ReadString(kSettingsSection, "Mask", kDefaultMask);
  settings.ServicePort = file.ReadInteger(kSettingsSection, "ServicePort", kDefaultPort);
  return settings;
}

}  // namespace flowkeeper
