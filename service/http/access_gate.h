// The server's checks of who may look: the client's address, the request's Host, and its login.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <memory>
#include <optional>
#include <string_view>

#include "service/http/access_rules.h"
#include "service/http/answer.h"
#include "service/http/web_login.h"

namespace flowkeeper {

// Applies AccessRules while the server runs, counting what it turns away.
// The answers it gives are plain text with a one-line reason.
// Thread safety: every method may be called from any thread. `counts`
// outlives the gate.
class AccessGate {
 public:
  AccessGate(AccessRules rules, AccessCounts& counts);

  // Whether `client` may be answered at all: checked right after accept.
  bool Admits(const boost::asio::ip::address& client) const;
  // 403 for a client outside the allowed networks.
  static Answer Forbidden();
  // The 421 for a request whose `host` the service does not answer to; nothing when it may go on.
  std::optional<Answer> WrongHost(std::string_view host) const;

  // Null when no login is asked for.
  WebLogin* Login() const { return Logins.get(); }
  // 401 with the challenge; `tried` when credentials came and were wrong.
  Answer LoginRequired(bool tried) const;
  // 503 when too many logins wait to be verified.
  static Answer LoginsBusy();
  // Stops the login's threads (see WebLogin::Stop).
  void Stop();

 private:
  const AccessRules Rules;
  AccessCounts& Counts;
  std::unique_ptr<WebLogin> Logins;
};

}  // namespace flowkeeper
