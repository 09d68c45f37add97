// Reads and checks the flow input's settings.
#include "service/flow/flow_settings.h"

#include <stdexcept>
#include <string>

#include "common/dotted_address.h"
#include "common/fields.h"
#include "common/text.h"

namespace flowkeeper {
namespace {

TrafficSource ReadSource(std::string_view text) {
  if (common::EqualsIgnoreCase(text, "Accounting")) return TrafficSource::Accounting;
  if (common::EqualsIgnoreCase(text, "Flow")) return TrafficSource::Flow;
  throw std::runtime_error("TrafficSource \"" + std::string(text) + "\" is neither Accounting nor Flow");
}

std::vector<uint32_t> ReadExporters(std::string_view text) {
  std::vector<uint32_t> exporters;
  const int count = common::CountFields(text, ',');
  for (int i = 0; i < count; ++i) {
    const std::string_view item = common::TrimBlanks(common::ExtractField(text, ',', i));
    if (item.empty()) continue;
    const std::optional<uint32_t> address = common::ParseDottedAddress(item);
    if (!address) throw std::runtime_error("FlowExporters: \"" + std::string(item) + "\" is not an IPv4 address");
    exporters.push_back(*address);
  }
  if (exporters.empty()) throw std::runtime_error("FlowExporters names no exporter address");
  return exporters;
}

}  // namespace

FlowSettings FlowSettings::Read(const common::IniFile& ini, std::string_view section, std::string_view router) {
  FlowSettings settings;
  settings.Source = ReadSource(ini.ReadString(section, "TrafficSource", "Accounting"));
  if (settings.Source == TrafficSource::Flow) {
    settings.Port = static_cast<uint16_t>(ini.ReadNumber(section, "FlowPort", kDefaultPort, {1, 65535, "a UDP port"}));
    const std::string_view router_host = router.substr(0, router.find(':'));
    settings.Exporters = ReadExporters(ini.ReadString(section, "FlowExporters", router_host));
    settings.Silence = std::chrono::seconds(ini.ReadNumber(section, "FlowSilence", static_cast<int32_t>(kDefaultSilence.count()),
                                                           {10, 86400, "a number of seconds"}));
  }
  return settings;
}

}  // namespace flowkeeper
