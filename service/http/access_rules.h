// Who may reach the pages: the addresses listened on, the allowed networks and names, the users and the open paths.
#pragma once

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/http/network_prefix.h"
#include "service/http/tls_files.h"
#include "service/http/web_users.h"

namespace flowkeeper {

// What the server is told at its start. The defaults answer everyone on
// every local IPv4 address, whatever the Host, without a login, over plain HTTP.
struct AccessRules {
  std::vector<boost::asio::ip::address> ListenAddresses{boost::asio::ip::address_v4::any()};
  AllowList Allow;
  // Whether the Host of a request is checked (see HostAllowed); ServerNames
  // are the names accepted besides address literals and "localhost".
  bool CheckHost = false;
  std::vector<std::string> ServerNames;
  // Without users no login is asked for.
  std::shared_ptr<const WebUsers> Users;
  // Paths (without the query) answered without a login.
  std::vector<std::string> PublicPaths;
  // HTTPS only, with the certificate and key these hold (reloadable); null: plain HTTP.
  std::shared_ptr<TlsFiles> Tls;
};

// Requests turned away, by reason, since the server was made; read for "/metrics".
struct AccessCounts {
  std::atomic<std::uint64_t> RefusedAddresses{0};  // 403: the client is outside AllowFrom
  std::atomic<std::uint64_t> WrongHosts{0};        // 421: a Host the service does not answer to
  std::atomic<std::uint64_t> FailedLogins{0};      // 401: a wrong user or password
  std::atomic<std::uint64_t> MissingLogins{0};     // 401: no credentials (a browser's first request)
};

}  // namespace flowkeeper
