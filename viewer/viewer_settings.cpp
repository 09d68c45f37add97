// "Zarudez.ini": the viewer's settings, read-only, section [Settings].
#include "viewer/viewer_settings.h"

#include "common/ini_file.h"
#include "common/text.h"

#include <charconv>

namespace flowlens {

namespace {

constexpr char kSection[] = "Settings";

common::IniFile Open(const std::filesystem::path& home) { return common::IniFile::Load(home / kSettingsFileName); }

int64_t ReadInt64(const common::IniFile& ini, const char* key, int64_t default_value) {
  const std::string text = ini.ReadString(kSection, key, "");
  const std::string_view digits = common::TrimBlanks(text);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return default_value;
  return value;
}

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
  capacities.InBit = ReadInt64(ini, "LineCapacityInBit", kDefaultLineCapacityBit);
  capacities.OutBit = ReadInt64(ini, "LineCapacityOutBit", kDefaultLineCapacityBit);
  return capacities;
}

}  // namespace flowlens
