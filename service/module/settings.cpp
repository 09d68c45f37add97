// The service's settings read from Flowkeeper.ini.
#include "service/module/settings.h"

#include "common/text.h"

namespace flowkeeper {

common::IniFile LoadSettingsFile(const std::filesystem::path& file) {
  return common::IniFile::Load(file);
}

ServiceNames ServiceNames::Read(const common::IniFile& file) {
  ServiceNames names;
  names.Name = file.ReadString(kSettingsSection, "ServiceName", kDefaultName);
  names.Display = file.ReadString(kSettingsSection, "ServiceDisplayName", kDefaultName);
  return names;
}

ServiceSettings ServiceSettings::Read(const common::IniFile& file) {
  const auto text = [&file](std::string_view key, std::string_view default_value = "") {
    return file.ReadString(kSettingsSection, key, default_value);
  };
  ServiceSettings settings;
  settings.MonitorNXAP = file.ReadBool(kSettingsSection, "MonitorNXAP", false);
  settings.Router = text("Mikrotik", kDefaultRouter);
  settings.User = text("MikrotikSSHUser");
  settings.Password = text("MikrotikSSHPassword");
  settings.AccountingPath = text("AccountingPath", settings.MonitorNXAP ? kDefaultApiPath : kDefaultAccountingPath);
  settings.DeleteSuffix = text("DeleteSuffix");
  settings.Schedule =
      common::EqualsIgnoreCase(text("ClearSchedule"), "MONTHLY") ? ClearSchedule::Monthly : ClearSchedule::Weekly;
  settings.SshPort = file.ReadInteger(kSettingsSection, "MikrotikSSHPort", kDefaultSshPort);
  settings.SshHostKey = text("MikrotikSSHHostKey");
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
