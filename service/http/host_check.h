// The Host check against DNS rebinding: which names a request may use to reach the service.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace flowkeeper {

// A web page in a LAN user's browser can read the service's pages through a
// name of its own that it points at the service's address (DNS rebinding);
// the request then carries that name as its Host. Answered are requests
// whose Host (with or without ":port") is an IP address literal, "localhost",
// or one of `server_names` (any letter case, a final dot ignored), and
// requests without Host (HTTP/1.0 clients; a browser always sends one).
// `server_names` holding "*" accepts every name.
bool HostAllowed(std::string_view host, const std::vector<std::string>& server_names);

}  // namespace flowkeeper
