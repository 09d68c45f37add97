// A host's top remote peers and services as "/api/peers" shows them.
#include "service/pages/peers_page.h"

#include <arpa/inet.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cmath>
#include <optional>

#include "common/checked.h"
#include "common/dotted_address.h"
#include "service/http/json_page.h"
#include "service/http/request_path.h"
#include "service/pages/json_forms.h"
#include "service/traffic/address.h"

namespace flowkeeper {
namespace {

namespace json = boost::json;

bool IsMappedIpv4(const Ipv6Address& address) {
  for (std::size_t i = 0; i < 10; ++i) {
    if (address[i] != 0) return false;
  }
  return address[10] == 0xff && address[11] == 0xff;
}

std::string PeerText(const Ipv6Address& address) {
  if (IsMappedIpv4(address)) {
    return IPToStr(static_cast<uint32_t>(address[12]) << 24 | static_cast<uint32_t>(address[13]) << 16 |
                   static_cast<uint32_t>(address[14]) << 8 | address[15]);
  }
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
  return text;
}

// Whole bytes: the sketches add whole byte counts, held exactly in doubles.
std::int64_t Whole(double bytes) { return std::llround(bytes); }

template <typename Key>
void PutFigures(json::object& line, const PeerFigures<Key>& figures) {
  line["sent"] = Whole(figures.Sent);
  line["received"] = Whole(figures.Received);
  line["error"] = Whole(figures.Error);
}

JsonAnswer Error(int status, std::string_view reason) { return {status, ErrorJson(reason)}; }

// The host and window that "/api/peers" is asked for.
struct PeersQuery {
  uint32_t Address = 0;
  std::string Window;
};

common::Checked<PeersQuery> ReadPeersQuery(std::string_view target) {
  const std::optional<std::string> address_text = QueryParameter(target, "address");
  if (!address_text) return common::Refusal{"address must be given: /api/peers?address=192.168.20.15"};
  const std::optional<uint32_t> address = common::ParseDottedAddress(*address_text);
  if (!address) return common::Refusal{"address must be an IPv4 address like 192.168.20.15"};
  std::string window = QueryParameter(target, "window").value_or("100s");
  if (window != "100s" && window != "today") return common::Refusal{"window must be 100s or today"};
  return PeersQuery{*address, std::move(window)};
}

}  // namespace

std::string PeersJson(uint32_t address, std::string_view window, const PeerReport& report) {
  json::object answer;
  answer["address"] = IPToStr(address);
  answer["window"] = window;
  answer["from"] = Rfc3339(report.From);
  answer["to"] = Rfc3339(report.To);
  answer["tracked"] = report.NotTracked.empty();
  if (!report.NotTracked.empty()) answer["reason"] = report.NotTracked;
  json::array& peers = answer["peers"].emplace_array();
  for (const auto& figures : report.Peers) {
    json::object line;
    line["address"] = PeerText(figures.Item);
    PutFigures(line, figures);
    peers.push_back(std::move(line));
  }
  json::array& services = answer["services"].emplace_array();
  for (const auto& figures : report.Services) {
    char digits[4];
    json::object line;
    line["protocol"] = ProtocolName(figures.Item.Protocol, digits);
    line["port"] = figures.Item.Port;
    line["name"] = PortName(figures.Item.Protocol, figures.Item.Port);
    PutFigures(line, figures);
    services.push_back(std::move(line));
  }
  return json::serialize(answer);
}

JsonAnswer AnswerPeers(const PeerTracker& tracker, std::string_view target,
                       const std::function<bool(uint32_t)>& monitored) {
  const common::Checked<PeersQuery> query = ReadPeersQuery(target);
  if (!query) return Error(400, query.Reason());
  const uint32_t address = query->Address;
  const std::string& window = query->Window;
  const PeerReport report = tracker.Report(address, window == "today" ? PeerWindow::Today : PeerWindow::Recent);
  if (!report.Seen && !monitored(address)) {
    return Error(404, IPToStr(address) + " is not a host the service monitors, and no flow of it was seen today");
  }
  return {200, PeersJson(address, window, report)};
}

void MountPeersPage(RouteTable& routes, std::string_view mount, const PeerTracker* peers, std::string_view absent,
                    const PageSource& hosts) {
  if (peers == nullptr) {
    routes.Add(mount, "/api/peers", [absent = std::string(absent)](const RouteRequest&) {
      return ErrorPage(boost::beast::http::status::not_found, absent);
    });
    return;
  }
  routes.Add(mount, "/api/peers", [peers, &hosts](const RouteRequest& request) {
    JsonAnswer answer =
        AnswerPeers(*peers, request.Target, [&hosts](uint32_t address) { return hosts.Monitors(address); });
    return JsonPage(std::move(answer.Body), static_cast<boost::beast::http::status>(answer.Status));
  });
}

}  // namespace flowkeeper
