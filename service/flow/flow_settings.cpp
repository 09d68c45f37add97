// Reads and checks the flow input's settings.
#include "service/flow/flow_settings.h"

#include "service/flow/sampling.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common/dotted_address.h"
#include "common/counts.h"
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

std::map<uint32_t, uint64_t> ReadSampling(std::string_view text, const std::vector<uint32_t>& exporters) {
  std::map<uint32_t, uint64_t> sampling;
  const int count = common::CountFields(text, ',');
  for (int i = 0; i < count; ++i) {
    const std::string_view item = common::TrimBlanks(common::ExtractField(text, ',', i));
    if (item.empty()) continue;
    const size_t colon = item.find(':');
    const std::string quoted = "FlowSampling: \"" + std::string(item) + "\" ";
    if (colon == std::string_view::npos) throw std::runtime_error(quoted + "is not ADDRESS:N");
    const std::optional<uint32_t> address = common::ParseDottedAddress(common::TrimBlanks(item.substr(0, colon)));
    if (!address) throw std::runtime_error(quoted + "does not start with an IPv4 address");
    if (std::find(exporters.begin(), exporters.end(), *address) == exporters.end()) {
      throw std::runtime_error(quoted + "names an address that is not in FlowExporters");
    }
    const std::optional<int64_t> interval = common::ParseInt64(common::TrimBlanks(item.substr(colon + 1)));
    if (!interval || *interval < 1 || static_cast<uint64_t>(*interval) > kMaxPlausibleInterval) {
      throw std::runtime_error(quoted + "does not end with an interval from 1 to " +
                               std::to_string(kMaxPlausibleInterval));
    }
    sampling[*address] = static_cast<uint64_t>(*interval);
  }
  return sampling;
}

}  // namespace

FlowSettings FlowSettings::Read(const common::IniFile& ini, std::string_view section, std::string_view router) {
  FlowSettings settings;
  settings.Source = ReadSource(ini.ReadString(section, "TrafficSource", "Accounting"));
  if (settings.Source == TrafficSource::Flow) {
    settings.Port = ReadPort(ini, section);
    const std::string_view router_host = router.substr(0, router.find(':'));
    settings.Exporters = ReadExporters(ini.ReadString(section, "FlowExporters", router_host));
    settings.Sampling = ReadSampling(ini.ReadString(section, "FlowSampling", ""), settings.Exporters);
    settings.Silence = std::chrono::seconds(ini.ReadNumber(section, "FlowSilence", static_cast<int32_t>(kDefaultSilence.count()),
                                                           {10, 86400, "a number of seconds"}));
  }
  return settings;
}

uint16_t FlowSettings::ReadPort(const common::IniFile& ini, std::string_view section) {
  return static_cast<uint16_t>(ini.ReadNumber(section, "FlowPort", kDefaultPort, {1, 65535, "a UDP port"}));
}

}  // namespace flowkeeper
