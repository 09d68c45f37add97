// The settings of who may look: ListenAddress, AllowFrom, ServerNames, WebUsers, WebPublic, Peers and TLS.
#pragma once

#include <optional>
#include <string>

#include "common/ini_file.h"
#include "service/http/access_rules.h"

namespace flowkeeper {

// Read at every start, with the other start settings and before any file is
// touched. A settings file without these keys gives the defaults of
// AccessRules except for the Host check, which is on.
struct AccessSettings {
  AccessRules Rules;
  bool KeepPeers = true;  // Peers=No: no peers are kept or served
  // The start log's warning when passwords would cross the network in the clear; empty otherwise.
  std::optional<std::string> ClearPasswordWarning;

  // Throws std::runtime_error naming the setting at an address, network,
  // name, user, hash or path that cannot be used, when AllowFrom admits no
  // client that could reach any address listened on, and when the TLS
  // certificate or key (TlsCertificate, TlsKey) cannot be read or used.
  static AccessSettings Read(const common::IniFile& file);
};

}  // namespace flowkeeper
