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
  settings.ServiceUser = ini.ReadString(kSection, "FlowkeeperUser", "");
  settings.ServicePassword = ini.ReadString(kSection, "FlowkeeperPassword", "");
  return settings;
}

std::string ServiceBase(const std::string& service_address) {
  const auto begins = [&service_address](std::string_view scheme) {
    return service_address.size() >= scheme.size() &&
           common::EqualsIgnoreCase(std::string_view(service_address).substr(0, scheme.size()), scheme);
  };
  if (!begins("http://") && !begins("https://")) return "http://" + service_address;
  std::string base = service_address;
  if (base.back() == '/') base.pop_back();
  return base;
}

std::string ReadIPSource(const std::filesystem::path& home, const std::string& service_address) {
  return Open(home).ReadString(kSection, "IPSource", ServiceBase(service_address) + "/ip");
}

bool KeepSettingsPrivate(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path file = home / kSettingsFileName;
  const fs::perms mode = fs::status(file, error).permissions();
  if (error) return true;  // no file: nothing to keep
  const fs::perms shared = fs::perms::group_all | fs::perms::others_all;
  if ((mode & shared) == fs::perms::none) return true;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
  return !error;
}

LineCapacities ReadLineCapacities(const std::filesystem::path& home) {
  const common::IniFile ini = Open(home);
  LineCapacities capacities;
  capacities.InBit = ReadInt64(ini, "LineCapacityInBit", kDefaultLineCapacityBit);
  capacities.OutBit = ReadInt64(ini, "LineCapacityOutBit", kDefaultLineCapacityBit);
  return capacities;
}

}  // namespace flowlens
