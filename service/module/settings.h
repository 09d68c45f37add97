// The service's settings: the keys of Flowkeeper.ini's [Settings] section with their defaults.
#pragma once

#include "common/ini_file.h"
#include "service/module/clearing.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace flowkeeper {

// The settings file, read whole each time the service reads settings; a file
// that is missing reads as all defaults.
//
// The keys fall into groups by the moment they are read, one struct each with
// a static Read(file). A new group of keys is a struct of its own beside
// these, with its defaults as named constants and its own Read.
common::IniFile LoadSettingsFile(const std::filesystem::path& file);

inline constexpr std::string_view kSettingsSection = "Settings";

// Read when the service is created and again before it is installed or uninstalled.
struct ServiceNames {
  static constexpr std::string_view kDefaultName = "Zarudez";

  std::string Name{kDefaultName};     // ServiceName: the systemd unit's name
  std::string Display{kDefaultName};  // ServiceDisplayName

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

  static ServiceSettings Read(const common::IniFile& file);
};

// Read at every start.
struct StartSettings {
  static constexpr std::string_view kDefaultNetwork = "192.168.20.0";
  static constexpr std::string_view kDefaultMask = "255.255.252.0";
  static constexpr int32_t kDefaultPort = 80;

  std::string Network{kDefaultNetwork};  // comma-separated list
  std::string Mask{kDefaultMask};        // one mask per network
  int32_t ServicePort = kDefaultPort;

  static StartSettings Read(const common::IniFile& file);
};

}  // namespace flowkeeper
