// "Zarudez.ini": the viewer's settings, read-only, section [Settings].
#include "viewer/viewer_settings.h"

#include "common/ini_file.h"

namespace flowlens {

namespace {

constexpr char kSection[] = "Settings";

common::IniFile Open(const std::filesystem::path& home) { return common::IniFile::Load(home / kSettingsFileName); }

}  // namespace

StartupSettings ReadStartupSettings(const std::filesystem::path& home) {
  const common::IniFile ini = Open(home);
  StartupSettings settings;
  settings.ServiceAddress = ini.ReadString(kSection, "Flowkeeper", kDefaultServiceAddress);
  settings.BoldCharCount = ini.ReadInteger(kSection, "BoldCharCount", kDefaultBoldCharCount);
  return settings;
}

std::string ReadIPSource(const std::filesystem::path& home, const std::string& service_address) {
  return Open(home).ReadString(kSection, "IPSource", "http://" + service_address + "/ip");
}

LineCapacities ReadLineCapacities(const std::filesystem::path& home) {
  const common::IniFile ini = Open(home);
  LineCapacities capacities;
  capacities.InBit = ini.ReadInteger(kSection, "LineCapacityInBit", kDefaultLineCapacityBit);
  capacities.OutBit = ini.ReadInteger(kSection, "LineCapacityOutBit", kDefaultLineCapacityBit);
  return capacities;
}

}  // namespace flowlens
