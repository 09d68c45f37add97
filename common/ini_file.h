// Read-only INI settings files: [sections] of key=value lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

// One INI file read into memory. Section and key names compare without regard
// to ASCII letter case; names and values are trimmed of blanks; a value wrapped
// in matching double or single quotes loses them; the first occurrence of a
// key in a section wins; values are cut at kMaxValueLength characters. Lines
// starting with ';' or '#' and lines without '=' are ignored. Thread-safe for
// concurrent reads once loaded.
class IniFile {
 public:
  static constexpr size_t kMaxValueLength = 2047;

  // A file that is missing or cannot be read gives an empty file: every key
  // then reads as its default.
  static IniFile Load(const std::filesystem::path& path);
  static IniFile Parse(std::string_view text);

  // The stored value; the default only when the key is missing (a present,
  // empty key gives the empty string).
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;
  // Signed decimal, or hexadecimal after "$", "0x" or "0X" (32 bits: a value
  // above 7FFFFFFF wraps to a negative one, so "$FFFFFFFF" reads as -1, and
  // settings files written that way keep their meaning); anything else, a
  // missing key included, gives the default.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t default_value) const;
  // A setting's whole number, read as ReadInteger reads it (decimal, or
  // hexadecimal after "$", "0x" or "0X"); the default when the key is missing
  // or empty. Throws std::runtime_error with the sentence "KEY must be
  // MEANING from MIN to MAX, not "TEXT"" when the value is no number or lies
  // outside [range.Min, range.Max].
  struct Range {
    int32_t Min;
    int32_t Max;
    std::string_view Meaning;  // "a TCP port", "a number of days"
  };
  int32_t ReadNumber(std::string_view section, std::string_view key, int32_t default_value, Range range) const;
  // Read as an integer: 0 is false, any other integer true; no integer gives
  // the default.
  bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;
  // Every line of `section` (all its occurrences, in file order), trimmed,
  // comments and blank lines left out, lines without '=' included: for
  // sections whose lines are a list rather than keys.
  std::vector<std::string> ReadSectionLines(std::string_view section) const;
  // The name of every section header, in file order, trimmed and as written:
  // a section whose header appears twice is listed twice, an empty one too.
  const std::vector<std::string>& SectionNames() const { return Sections; }

 private:
  struct Entry {
    std::string section;
    std::string key;
    std::string value;
  };
  const Entry* Find(std::string_view section, std::string_view key) const;

  std::vector<Entry> Entries;
  std::vector<std::pair<std::string, std::string>> Lines;  // section, line
  std::vector<std::string> Sections;
};

// Parses an integer as IniFile::ReadInteger does; false when `text` is none.
bool ParseProfileInteger(std::string_view text, int32_t& value);

}  // namespace common
