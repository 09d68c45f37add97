// The server's checks of who may look: the client's address, the request's Host, and its login.
#include "service/http/access_gate.h"

#include <utility>

#include "service/http/host_check.h"

namespace flowkeeper {

namespace {

using boost::beast::http::status;
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

Answer PlainTextAnswer(status code, std::string_view text) {
  Answer answer = PlainAnswer(code, text);
  answer.ContentType = kPlainText;
  return answer;
}

}  // namespace

AccessGate::AccessGate(AccessRules rules, AccessCounts& counts) : Rules(std::move(rules)), Counts(counts) {
  if (Rules.Users && !Rules.Users->Empty()) Logins = std::make_unique<WebLogin>(Rules.Users, Rules.PublicPaths);
}

bool AccessGate::Admits(const boost::asio::ip::address& client) const {
  if (Rules.Allow.Admits(client)) return true;
  Counts.RefusedAddresses.fetch_add(1, std::memory_order_relaxed);
  return false;
}

Answer AccessGate::Forbidden() {
  return PlainTextAnswer(status::forbidden,
                         "Forbidden: this service answers only the networks listed in its setting AllowFrom\n");
}

std::optional<Answer> AccessGate::WrongHost(std::string_view host) const {
  if (!Rules.CheckHost || HostAllowed(host, Rules.ServerNames)) return std::nullopt;
  Counts.WrongHosts.fetch_add(1, std::memory_order_relaxed);
  // The Host itself is not echoed: the reason stays one fixed line.
  return PlainTextAnswer(status::misdirected_request,
                         "Misdirected request: this service answers to its addresses, localhost and the names "
                         "listed in its setting ServerNames, and this request named another host\n");
}

Answer AccessGate::LoginRequired(bool tried) const {
  (tried ? Counts.FailedLogins : Counts.MissingLogins).fetch_add(1, std::memory_order_relaxed);
  Answer answer = PlainTextAnswer(status::unauthorized,
                                  tried ? "Unauthorized: wrong user name or password\n"
                                        : "Unauthorized: this service asks for a user name and password\n");
  answer.HeaderLines = "WWW-Authenticate: Basic realm=\"Flowkeeper\", charset=\"UTF-8\"\r\n";
  return answer;
}

Answer AccessGate::LoginsBusy() {
  Answer answer = PlainTextAnswer(status::service_unavailable,
                                  "Service unavailable: too many logins are being checked; try again in 2 seconds\n");
  answer.HeaderLines = "Retry-After: 2\r\n";
  return answer;
}

void AccessGate::Stop() {
  if (Logins) Logins->Stop();
}

}  // namespace flowkeeper
