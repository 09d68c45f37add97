// Parsing of the router simulator's command line.
#include "tools/routersim/options.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace flowkeeper::routersim {
namespace {

constexpr std::string_view kDefaultNetworks = "192.168.20.0/255.255.252.0";
constexpr std::uint64_t kMaxHosts = 1'000'000;

std::uint64_t ParseUnsigned(std::string_view option, std::string_view text, std::uint64_t min, std::uint64_t max) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    throw std::invalid_argument("option " + std::string(option) + " needs a whole number from " +
                                std::to_string(min) + " to " + std::to_string(max) + ", not '" +
                                std::string(text) + "'");
  }
  return value;
}

Fault ParseFault(std::string_view text) {
  struct Name {
    std::string_view Text;
    Fault Kind;
  };
  static constexpr Name kNames[] = {{"none", Fault::kNone},           {"unauthorized", Fault::kUnauthorized},
                                    {"close", Fault::kClose},         {"stall", Fault::kStall},
                                    {"malformed", Fault::kMalformed}, {"truncate", Fault::kTruncate},
                                    {"endless", Fault::kEndless}};
  for (const Name& name : kNames) {
    if (name.Text == text) return name.Kind;
  }
  throw std::invalid_argument("unknown fault '" + std::string(text) +
                              "' (use none, unauthorized, close, stall, malformed, truncate or endless)");
}

}  // namespace

Options ParseOptions(std::span<const char* const> arguments) {
  Options options;
  std::string_view networks = kDefaultNetworks;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view name = arguments[i];
    std::optional<std::string_view> inline_value;
    if (const std::size_t equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
      inline_value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const auto value = [&]() -> std::string_view {
      if (inline_value) return *inline_value;
      if (i + 1 >= arguments.size()) throw std::invalid_argument("option " + std::string(name) + " needs a value");
      return arguments[++i];
    };
    const auto flag = [&]() {
      if (inline_value) throw std::invalid_argument("option " + std::string(name) + " takes no value");
    };
    if (name == "--help" || name == "-h") {
      flag();
      options.Help = true;
    } else if (name == "--port") {
      options.Port = static_cast<std::uint16_t>(ParseUnsigned(name, value(), 0, 65535));
    } else if (name == "--hosts") {
      options.Hosts = ParseUnsigned(name, value(), 1, kMaxHosts);
    } else if (name == "--networks") {
      networks = value();
    } else if (name == "--user") {
      options.User = value();
    } else if (name == "--password") {
      options.Password = value();
    } else if (name == "--fault") {
      options.FaultKind = ParseFault(value());
    } else if (name == "--connection-close") {
      flag();
      options.ConnectionClose = true;
    } else if (name == "--seed") {
      options.Seed = ParseUnsigned(name, value(), 0, UINT64_MAX);
    } else if (name == "--totals-file") {
      options.TotalsFile = value();
      if (options.TotalsFile.empty()) throw std::invalid_argument("option --totals-file needs a file name");
    } else if (name == "--step-ms") {
      options.StepMs = static_cast<std::int64_t>(ParseUnsigned(name, value(), 1, 86'400'000));
    } else if (name == "--flow") {
      const std::string_view target = value();
      const std::size_t colon = target.rfind(':');
      if (colon == std::string_view::npos) throw std::invalid_argument("option --flow needs HOST:PORT");
      options.FlowAddress = ParseAddress(target.substr(0, colon));
      options.FlowPort = static_cast<std::uint16_t>(ParseUnsigned(name, target.substr(colon + 1), 1, 65535));
    } else if (name == "--flow-version") {
      const std::uint64_t version = ParseUnsigned(name, value(), 5, 10);
      if (version != 5 && version != 9 && version != 10) {
        throw std::invalid_argument("option --flow-version must be 5, 9 or 10");
      }
      options.FlowVersion = static_cast<int>(version);
    } else if (name == "--active-timeout") {
      options.ActiveTimeoutS = static_cast<std::uint32_t>(ParseUnsigned(name, value(), 1, 86400));
    } else if (name == "--ipv6") {
      flag();
      options.Ipv6 = true;
    } else if (name == "--sampling") {
      options.Sampling = static_cast<std::uint32_t>(ParseUnsigned(name, value(), 1, 1'000'000));
    } else {
      throw std::invalid_argument("unknown option '" + std::string(arguments[i]) + "'");
    }
  }
  if (options.Ipv6 && options.FlowVersion == 5) {
    throw std::invalid_argument("option --ipv6 needs --flow-version 9 or 10: NetFlow v5 carries no IPv6 flows");
  }
  if (options.Sampling > 1 && options.FlowPort == 0) throw std::invalid_argument("option --sampling needs --flow");
  if (options.Sampling > 0x3FFF && options.FlowVersion == 5) {
    throw std::invalid_argument("option --sampling is at most 16383 with --flow-version 5, as its header holds it");
  }
  options.Networks = ParseNetworks(networks);
  std::uint64_t capacity = 0;
  for (const Network& network : options.Networks) capacity += network.UsableCount();
  if (options.Hosts > capacity) {
    throw std::invalid_argument("--hosts " + std::to_string(options.Hosts) + " does not fit in the networks, which hold " +
                                std::to_string(capacity) + " host addresses");
  }
  return options;
}

std::string UsageText() {
  return R"(Usage: routersim [options]
Simulates a router's IP-accounting table over HTTP on 127.0.0.1, or its traffic-flow export.
The first line on standard output is "listening on 127.0.0.1:PORT" (with --flow:
"exporting flows to HOST:PORT").

  --port P            listen on 127.0.0.1:P; 0 (default) picks a free port
  --hosts N           simulated hosts on the monitored networks (default 50, at most 1000000)
  --networks LIST     comma-separated network/mask pairs, mask dotted or a prefix length
                      (default 192.168.20.0/255.255.252.0)
  --user U            user name that /api/traffic/data requires (HTTP Basic; default empty)
  --password P        password that /api/traffic/data requires (default empty)
  --fault KIND        none (default), unauthorized (401 to every request), close (close each
                      connection at once), stall (read the request, never answer), malformed
                      (one row per read with the byte count 12x4), truncate (Content-Length
                      larger than the body sent, then close), endless (a body of valid rows
                      without a length, sent until the client goes away)
  --connection-close  answer with "Connection: close" and close after every answer
  --seed S            seed of the simulated traffic (default 1)
  --step-ms MS        each read covers MS milliseconds of simulated time instead of the real
                      time since the previous read: the rows then depend only on the seed
                      and the number of reads
  --totals-file F     after every served read, write "ADDRESS SENT RECEIVED" per host seen so
                      far (bytes to and from outside addresses), sorted by address; written
                      once more on SIGINT/SIGTERM
  --flow HOST:PORT    export the traffic as flows over UDP to HOST:PORT (an IPv4 address)
                      once a second instead of serving HTTP, the way a RouterOS router's
                      traffic-flow does: uploads with the post-NAT source 198.18.0.1,
                      downloads addressed to 198.18.0.1 with the host as post-NAT destination
  --flow-version V    5 (NetFlow v5), 9 (NetFlow v9) or 10 (IPFIX, default); v9 and IPFIX
                      use RouterOS's template with the post-NAT fields
  --active-timeout S  a flow is exported when it has lasted S seconds (default 60), or once no
                      packet came for 15 s, with its first and last packet's uptimes; the
                      totals file counts bytes when they are sent, so it leads by up to S
                      seconds; on SIGINT/SIGTERM every flow still open is exported
  --ipv6              hosts whose address is even also have an IPv6 address
                      (2001:db8:1::a.b.c.d) and talk to outside addresses over IPv6
                      (2001:db8:ffff::a.b.c.d), exported with RouterOS's IPv6 template
                      (NetFlow v9 and IPFIX only); the totals file counts them for the host
  --sampling N        export sampled flows, 1 packet in N (1 to 1000000), as RouterOS does with
                      packet-sampling: samplingInterval (IE 34) in the data template and in
                      every record, little-endian (NetFlow v5: in its header, at most 16383);
                      the rows' bytes are whole multiples of N and each flow reports 1/N of
                      them, so a collector that scales by N matches the totals file
  --help              this text

Paths: GET /accounting/ip.cgi (any or no credentials), GET /api/traffic/data (the credentials
above); anything else is 404. Each read returns the rows "SRC DST BYTES PACKETS" since the
previous read. Exit codes: 0 after SIGINT/SIGTERM, 1 on a start-up failure, 2 on bad options.
)";
}

}  // namespace flowkeeper::routersim
