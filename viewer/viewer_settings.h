// "Zarudez.ini": the viewer's settings, read-only, section [Settings].
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace flowlens {

inline constexpr char kSettingsFileName[] = "Zarudez.ini";
// The service machine on the monitored LAN. Tests and demos always set the
// key `Flowkeeper` to a loopback address instead.
inline constexpr char kDefaultServiceAddress[] = "192.168.20.1";
inline constexpr int32_t kDefaultBoldCharCount = 11;
inline constexpr int64_t kDefaultLineCapacityBit = 10000000;

// The keys read once, when the window is made.
struct StartupSettings {
  // `Flowkeeper`: host[:port] put after "http://", or a whole "https://host[:port]" (or "http://...")
  std::string ServiceAddress = kDefaultServiceAddress;
  int32_t BoldCharCount = kDefaultBoldCharCount;
  // `FlowkeeperUser` and `FlowkeeperPassword`: the service's login, sent with
  // every request to the service (never to another IPSource); empty: none.
  std::string ServiceUser;
  std::string ServicePassword;
};

// Bits per second, 64-bit: links beyond 2.1 Gbit/s are common.
struct LineCapacities {
  int64_t InBit = kDefaultLineCapacityBit;   // `LineCapacityInBit`
  int64_t OutBit = kDefaultLineCapacityBit;  // `LineCapacityOutBit`
};

// Each function reads `home`/Zarudez.ini afresh; a missing or unreadable file,
// a missing key or an integer key that is not an integer gives the default.
// The line capacities are signed 64-bit decimals (blanks around them ignored).
StartupSettings ReadStartupSettings(const std::filesystem::path& home);
// The service's pages begin with this: `service_address` itself when it
// begins with "http://" or "https://" (any letter case; a final "/" cut
// off), else "http://" + `service_address`.
std::string ServiceBase(const std::string& service_address);
// `IPSource`, by default ServiceBase(service_address) + "/ip".
std::string ReadIPSource(const std::filesystem::path& home, const std::string& service_address);
LineCapacities ReadLineCapacities(const std::filesystem::path& home);
// A settings file that holds a password is kept readable by its owner alone:
// when group or others may read or write `home`/Zarudez.ini, its mode becomes
// 0600. False when that was needed and failed.
bool KeepSettingsPrivate(const std::filesystem::path& home);

// `MacColumn`: whether the grid shows the MAC column (default no). The
// window writes it when the user switches the column.
bool ReadMacColumn(const std::filesystem::path& home);
// Writes `MacColumn` into `home`/Zarudez.ini, keeping every other line as it
// is; the file is replaced whole (never left torn). Throws
// std::runtime_error naming the file and the reason when it cannot be read
// or written.
void WriteMacColumn(const std::filesystem::path& home, bool shown);

// `text` (an INI file) with `key`=`value` in [`section`]: the key's first
// line replaced, or a line added at the section's end, or the section added
// at the end; other lines and the file's line ends stay as they are.
std::string WithSetting(std::string_view text, std::string_view section, std::string_view key, std::string_view value);

}  // namespace flowlens
