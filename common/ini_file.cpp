// Read-only INI settings files: [sections] of key=value lines.
#include "common/ini_file.h"

#include "common/text.h"
#include "common/whole_file.h"

#include <charconv>
#include <stdexcept>

namespace common {

namespace {

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

bool ParseProfileInteger(std::string_view text, int32_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.front() == '-' || text.front() == '+') return false;
  uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (base == 16) {
    if (magnitude > 0xFFFFFFFFu) return false;
    const auto bits = static_cast<uint32_t>(magnitude);
    value = static_cast<int32_t>(negative ? 0u - bits : bits);
    return true;
  }
  if (magnitude > (negative ? 2147483648u : 2147483647u)) return false;
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
  return true;
}

IniFile IniFile::Load(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return IniFile();
  try {
    return Parse(ReadWholeFile(path));
  } catch (const std::runtime_error&) {
    return IniFile();  // an unreadable file reads as empty
  }
}

IniFile IniFile::Parse(std::string_view text) {
  IniFile file;
  std::string section;
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    std::string_view line = common::TrimBlanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      section = std::string(common::TrimBlanks(line.substr(1, close == std::string_view::npos ? line.npos : close - 1)));
      file.Sections.push_back(section);
      continue;
    }
    file.Lines.emplace_back(section, line);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = common::TrimBlanks(line.substr(0, equals));
    std::string_view value = Unquote(common::TrimBlanks(line.substr(equals + 1)));
    if (value.size() > kMaxValueLength) value = value.substr(0, kMaxValueLength);
    if (file.Find(section, key) == nullptr) file.Entries.push_back({section, std::string(key), std::string(value)});
  }
  return file;
}

const IniFile::Entry* IniFile::Find(std::string_view section, std::string_view key) const {
  for (const Entry& entry : Entries) {
    if (EqualsIgnoreCase(entry.section, section) && EqualsIgnoreCase(entry.key, key)) return &entry;
  }
  return nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view default_value) const {
  const Entry* entry = Find(section, key);
  return std::string(entry != nullptr ? entry->value : default_value);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t default_value) const {
  const Entry* entry = Find(section, key);
  int32_t value = 0;
  if (entry == nullptr || !ParseProfileInteger(entry->value, value)) return default_value;
  return value;
}

int32_t IniFile::ReadNumber(std::string_view section, std::string_view key, int32_t default_value,
                            Range range) const {
  const Entry* entry = Find(section, key);
  if (entry == nullptr || entry->value.empty()) return default_value;
  int32_t value = 0;
  if (!ParseProfileInteger(entry->value, value) || value < range.Min || value > range.Max) {
    throw std::runtime_error(std::string(key) + " must be " + std::string(range.Meaning) + " from " +
                             std::to_string(range.Min) + " to " + std::to_string(range.Max) + ", not \"" +
                             entry->value + "\"");
  }
  return value;
}

std::vector<std::string> IniFile::ReadSectionLines(std::string_view section) const {
  std::vector<std::string> lines;
  for (const auto& [name, line] : Lines) {
    if (EqualsIgnoreCase(name, section)) lines.push_back(line);
  }
  return lines;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool default_value) const {
  return ReadInteger(section, key, default_value ? 1 : 0) != 0;
}

}  // namespace common
