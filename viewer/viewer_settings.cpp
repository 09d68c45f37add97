// "Zarudez.ini": the viewer's settings, read-only, section [Settings].
#include "viewer/viewer_settings.h"

#include "common/ini_file.h"
#include "common/file_replace.h"
#include "common/text.h"
#include "common/whole_file.h"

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

bool ReadMacColumn(const std::filesystem::path& home) { return Open(home).ReadBool(kSection, "MacColumn", false); }

void WriteMacColumn(const std::filesystem::path& home, bool shown) {
  const std::filesystem::path file = home / kSettingsFileName;
  std::error_code error;
  const std::string text = std::filesystem::exists(file, error) ? common::ReadWholeFile(file) : std::string();
  common::ReplaceFile(file, WithSetting(text, kSection, "MacColumn", shown ? "1" : "0"));
}

std::string WithSetting(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
  const std::string_view eol = text.find("\r\n") != std::string_view::npos || text.empty() ? "\r\n" : "\n";
  const std::string line = std::string(key) + "=" + std::string(value);
  // Lines as [begin, end) offsets of `text`, each end before its line break.
  bool in_section = false;
  size_t insert_at = std::string_view::npos;  // after the section's last non-blank line
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view content = text.substr(begin, end - begin);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    const std::string_view trimmed = common::TrimBlanks(content);
    if (trimmed.starts_with('[')) {
      in_section = trimmed.size() >= 2 && trimmed.back() == ']' &&
                   common::EqualsIgnoreCase(common::TrimBlanks(trimmed.substr(1, trimmed.size() - 2)), section);
      if (in_section) insert_at = next;
    } else if (in_section && !trimmed.empty()) {
      const size_t equals = trimmed.find('=');
      if (equals != std::string_view::npos && common::EqualsIgnoreCase(common::TrimBlanks(trimmed.substr(0, equals)), key)) {
        return std::string(text.substr(0, begin)) + line + std::string(text.substr(begin + content.size()));
      }
      insert_at = next;
    }
    begin = next;
  }
  std::string result(text);
  if (insert_at == std::string_view::npos) {
    if (!result.empty() && !result.ends_with('\n')) result += eol;
    return result + "[" + std::string(section) + "]" + std::string(eol) + line + std::string(eol);
  }
  std::string added = line + std::string(eol);
  if (insert_at == text.size() && !text.ends_with('\n')) added = std::string(eol) + line;
  return result.insert(insert_at, added);
}

}  // namespace flowlens
