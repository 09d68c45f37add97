// The service's settings: the keys of Flowkeeper.ini's [Settings] section with their defaults.
#pragma once

#include "common/ini_file.h"
#include "service/module/clearing.h"
#include "service/settings_section.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace flowkeeper {

// The settings file, read whole each time the service reads settings; a file
// that is missing reads as all defaults.
//
// The keys fall into groups by the moment they are read, one struct each with
// a static Read(file) that reads numbers with IniFile::ReadNumber and checks
// every value it returns, throwing std::runtime_error (or SettingError) with a
// sentence naming the setting. A new group of keys is a struct of its own
// beside these, with its defaults as named constants and its own Read.
common::IniFile LoadSettingsFile(const std::filesystem::path& file);

// A setting that cannot be used, with what the log says of it: `Notes` as
// information lines, then `Logged` as the error line; what() is the start's
// error.
class SettingError : public std::runtime_error {
 public:
  SettingError(const std::string& error, std::vector<std::string> notes, std::string logged)
      : std::runtime_error(error), Notes(std::move(notes)), Logged(std::move(logged)) {}

  std::vector<std::string> Notes;
  std::string Logged;
};

// Read when the service is created and again before it is installed or uninstalled.
struct ServiceNames {
  static constexpr std::string_view kDefaultName = "Zarudez";

  std::string Name{kDefaultName};     // ServiceName: the systemd unit's name
  std::string Display{kDefaultName};  // ServiceDisplayName

  // Throws when ServiceName is not empty and not an identifier (ASCII
  // letters, digits, underscores, no leading digit): it names a unit file.
  static ServiceNames Read(const common::IniFile& file);
};

// Read when the service is created.
struct ServiceSettings {
  // A private LAN address: the router of the network the service was made for.
  static constexpr std::string_view kDefaultRouter = "192.168.20.1";
  static constexpr std::string_view kDefaultAccountingPath = "/accounting/ip.cgi";
  static constexpr std::string_view kDefaultApiPath = "/api/traffic/data";
  static constexpr int32_t kDefaultSshPort = 22;

  std::string Router{kDefaultRouter};  // Mikrotik, with an optional ":port"
  std::string AccountingPath{kDefaultAccountingPath};
  std::string User;      // MikrotikSSHUser
  std::string Password;  // MikrotikSSHPassword
  int32_t SshPort = kDefaultSshPort;
  std::string SshHostKey;  // MikrotikSSHHostKey
  std::string DeleteSuffix;
  bool UppercaseStatic = false;
  bool MonitorNXAP = false;
  ClearSchedule Schedule = ClearSchedule::Weekly;

  // Host names are queried only with a user, a password and a router address.
  bool NamesRouter() const { return !User.empty() && !Router.empty() && !Password.empty(); }

  // Reads the keys of `section` ([Settings] for the main router, [Router NAME]
  // for the others). Throws when MikrotikSSHPort is no TCP port.
  static ServiceSettings Read(const common::IniFile& file, std::string_view section = kSettingsSection);
};

// Read at every start.
struct StartSettings {
  static constexpr std::string_view kDefaultNetwork = "192.168.20.0";
  static constexpr std::string_view kDefaultMask = "255.255.252.0";
  static constexpr int32_t kDefaultPort = 80;

  struct Network {
    std::string Address;  // dotted, as written (blanks around list items left out)
    std::string Mask;
  };
  // Network and Mask: comma-separated lists, one mask per network.
  std::vector<Network> Networks{{std::string(kDefaultNetwork), std::string(kDefaultMask)}};
  uint16_t ServicePort = kDefaultPort;

  // Throws SettingError when the Network and Mask lists differ in length or
  // an item is no dotted address, and when ServicePort is no TCP port.
  static StartSettings Read(const common::IniFile& file);
  // The Network and Mask lists of `section`, checked as Read checks them.
  static std::vector<Network> ReadNetworks(const common::IniFile& file, std::string_view section);
};

}  // namespace flowkeeper
