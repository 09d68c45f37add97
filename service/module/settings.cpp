// The service's settings read from Flowkeeper.ini, each group checking its own values.
#include "service/module/settings.h"

#include "common/dotted_address.h"
#include "common/fields.h"
#include "common/text.h"

#include <algorithm>
#include <cctype>

namespace flowkeeper {

namespace {

constexpr common::IniFile::Range kTcpPort{1, 65535, "a TCP port"};

bool IsIdentifier(std::string_view name) {
  const auto word = [](unsigned char c) { return std::isalnum(c) || c == '_'; };
  return !name.empty() && !std::isdigit(static_cast<unsigned char>(name.front())) &&
         std::all_of(name.begin(), name.end(), [&](char c) { return c >= 0 && word(static_cast<unsigned char>(c)); });
}

// Item `index` of a Network or Mask list without the blanks around it; throws when it is no address.
std::string ListAddress(std::string_view setting, std::string_view list, int index) {
  const std::string_view item = common::TrimBlanks(common::ExtractField(list, ',', index));
  if (!common::ParseDottedAddress(item).has_value()) {
    throw std::runtime_error("The setting " + std::string(setting) + " holds \"" + std::string(item) +
                             "\", which is not an address like 192.168.20.0");
  }
  return std::string(item);
}

}  // namespace

common::IniFile LoadSettingsFile(const std::filesystem::path& file) {
  return common::IniFile::Load(file);
}

ServiceNames ServiceNames::Read(const common::IniFile& file) {
  ServiceNames names;
  names.Name = file.ReadString(kSettingsSection, "ServiceName", kDefaultName);
  names.Display = file.ReadString(kSettingsSection, "ServiceDisplayName", kDefaultName);
  if (!names.Name.empty() && !IsIdentifier(names.Name)) {
    throw std::runtime_error("The service name \"" + names.Name +
                             "\" (setting ServiceName) cannot be used: a service name consists of ASCII "
                             "letters, digits and underscores and does not begin with a digit");
  }
  return names;
}

ServiceSettings ServiceSettings::Read(const common::IniFile& file, std::string_view section) {
  const auto text = [&file, section](std::string_view key, std::string_view default_value = "") {
    return file.ReadString(section, key, default_value);
  };
  ServiceSettings settings;
  settings.MonitorNXAP = file.ReadBool(section, "MonitorNXAP", false);
  settings.Router = text("Mikrotik", kDefaultRouter);
  settings.User = text("MikrotikSSHUser");
  settings.Password = text("MikrotikSSHPassword");
  settings.AccountingPath = text("AccountingPath", settings.MonitorNXAP ? kDefaultApiPath : kDefaultAccountingPath);
  settings.DeleteSuffix = text("DeleteSuffix");
  settings.Schedule =
      common::EqualsIgnoreCase(text("ClearSchedule"), "MONTHLY") ? ClearSchedule::Monthly : ClearSchedule::Weekly;
  settings.SshPort = file.ReadNumber(section, "MikrotikSSHPort", kDefaultSshPort, kTcpPort);
  settings.SshHostKey = text("MikrotikSSHHostKey");
  settings.UppercaseStatic = file.ReadBool(section, "UppercaseStatic", false);
  return settings;
}

std::vector<StartSettings::Network> StartSettings::ReadNetworks(const common::IniFile& file,
                                                               std::string_view section) {
  const std::string network = file.ReadString(section, "Network", kDefaultNetwork);
  const std::string mask = file.ReadString(section, "Mask", kDefaultMask);
  const int count = common::CountFields(network, ',');
  if (count != common::CountFields(mask, ',')) {
    throw SettingError("Invalid network and mask setup", {"Network = " + network, "Mask = " + mask},
                       "Network and mask must have same number of values! They must be separated by commas");
  }
  std::vector<Network> networks;
  for (int i = 0; i < count; ++i) {
    std::string one_network = ListAddress("Network", network, i);
    networks.push_back({std::move(one_network), ListAddress("Mask", mask, i)});
  }
  return networks;
}

StartSettings StartSettings::Read(const common::IniFile& file) {
  StartSettings settings;
  settings.Networks = ReadNetworks(file, kSettingsSection);
  settings.ServicePort = static_cast<uint16_t>(file.ReadNumber(kSettingsSection, "ServicePort", kDefaultPort, kTcpPort));
  return settings;
}

}  // namespace flowkeeper
