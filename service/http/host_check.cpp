// The Host check against DNS rebinding: which names a request may use to reach the service.
#include "service/http/host_check.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>

#include "common/text.h"

namespace flowkeeper {

namespace {

// The host part of a Host value: "[v6]" without its brackets, else the text
// before a ":port"; empty when the form is broken.
std::string_view HostPart(std::string_view host, bool& bracketed) {
  bracketed = !host.empty() && host.front() == '[';
  if (bracketed) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return {};
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return {};
    return host.substr(1, close - 1);
  }
  const std::size_t colon = host.find(':');
  if (colon != std::string_view::npos && host.find(':', colon + 1) != std::string_view::npos) return {};
  return host.substr(0, colon);
}

}  // namespace

bool HostAllowed(std::string_view host, const std::vector<std::string>& server_names) {
  host = common::TrimBlanks(host);
  if (host.empty()) return true;
  bool bracketed = false;
  std::string_view name = HostPart(host, bracketed);
  if (name.empty()) return false;
  boost::system::error_code error;
  const boost::asio::ip::address literal = boost::asio::ip::make_address(std::string(name), error);
  if (!error) return bracketed == literal.is_v6();
  if (bracketed) return false;
  if (name.size() > 1 && name.back() == '.') name.remove_suffix(1);
  if (common::EqualsIgnoreCase(name, "localhost")) return true;
  return std::any_of(server_names.begin(), server_names.end(), [name](const std::string& allowed) {
    return allowed == "*" || common::EqualsIgnoreCase(name, allowed);
  });
}

}  // namespace flowkeeper
