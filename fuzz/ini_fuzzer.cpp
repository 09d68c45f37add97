// Fuzzes the INI reader: the parse, then string, integer and boolean reads of the keys it found and others.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const common::IniFile file = common::IniFile::Parse(text);
  for (const std::string_view key : {"Mikrotik", "ServicePort", "MonitorNXAP", "a", ""}) {
    file.ReadString("Settings", key, "default");
    file.ReadInteger("settings", key, 80);
    file.ReadBool("SETTINGS", key, false);
  }
  int32_t value = 0;
  common::ParseProfileInteger(text, value);
  return 0;
}
