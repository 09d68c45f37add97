// Reads and checks the flow input's settings.
#include "service/flow/flow_settings.h"

#include <arpa/inet.h>

#include <charconv>
#include <stdexcept>
#include <string>

#include "common/fields.h"
#include "common/text.h"

namespace flowkeeper {
namespace {

// A dotted IPv4 address, strictly (four decimal octets), or nothing.
bool ParseIpv4(std::string_view text, uint32_t& address) {
  const std::string copy(text);
  in_addr parsed{};
  if (inet_pton(AF_INET, copy.c_str(), &parsed) != 1) return false;
  address = ntohl(parsed.s_addr);
  return true;
}

TrafficSource ReadSource(std::string_view text) {
  if (common::EqualsIgnoreCase(text, "Accounting")) return TrafficSource::Accounting;
  if (common::EqualsIgnoreCase(text, "Flow")) return TrafficSource::Flow;
  throw std::runtime_error("TrafficSource \"" + std::string(text) + "\" is neither Accounting nor Flow");
}

uint16_t ReadPort(std::string_view text) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
    throw std::runtime_error("FlowPort \"" + std::string(text) + "\" is not a UDP port from 1 to 65535");
  }
  return static_cast<uint16_t>(port);
}

std::vector<uint32_t> ReadExporters(std::string_view text) {
  std::vector<uint32_t> exporters;
  const int count = common::CountFields(text, ',');
  for (int i = 0; i < count; ++i) {
    const std::string_view item = common::TrimBlanks(common::ExtractField(text, ',', i));
    uint32_t address = 0;
    if (item.empty()) continue;
    if (!ParseIpv4(item, address)) {
      throw std::runtime_error("FlowExporters: \"" + std::string(item) + "\" is not an IPv4 address");
    }
    exporters.push_back(address);
  }
  if (exporters.empty()) throw std::runtime_error("FlowExporters names no exporter address");
  return exporters;
}

}  // namespace

FlowSettings FlowSettings::Read(const common::IniFile& ini, std::string_view section, std::string_view router) {
  FlowSettings settings;
  settings.Source = ReadSource(ini.ReadString(section, "TrafficSource", "Accounting"));
  if (settings.Source == TrafficSource::Flow) {
    settings.Port = ReadPort(ini.ReadString(section, "FlowPort", std::to_string(kDefaultPort)));
    const std::string_view router_host = router.substr(0, router.find(':'));
    settings.Exporters = ReadExporters(ini.ReadString(section, "FlowExporters", router_host));
  }
  return settings;
}

}  // namespace flowkeeper
