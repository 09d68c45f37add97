// Reads and checks the settings of every router a service reads, before anything is opened.
#include "service/module/router_settings.h"

#include "common/text.h"
#include "service/traffic/address.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace flowkeeper {

namespace {

constexpr size_t kMaxNameLength = 32;

bool IsRouterName(std::string_view name) {
  const auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  return !name.empty() && name.size() <= kMaxNameLength && std::all_of(name.begin(), name.end(), allowed);
}

// NAME of a section header "KIND NAME" (KIND in any letter case, blanks after it), "" for "KIND"
// alone, nothing for a header of another kind.
std::optional<std::string> NameAfter(std::string_view header, std::string_view kind) {
  if (header.size() < kind.size() || !common::EqualsIgnoreCase(header.substr(0, kind.size()), kind)) {
    return std::nullopt;
  }
  const std::string_view rest = header.substr(kind.size());
  if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t') return std::nullopt;
  return std::string(common::TrimBlanks(rest));
}

// Where a name was given, for the error lines: "setting RouterName" or "[Router NAME]".
struct NamedRouter {
  std::string Name;
  std::string Section;  // the header as written; [Settings] for the main router
  std::string Where;
};

void CheckName(const NamedRouter& router, const std::vector<NamedRouter>& earlier) {
  if (!IsRouterName(router.Name)) {
    throw std::runtime_error("The router name \"" + router.Name + "\" (" + router.Where +
                             ") cannot be used: a router name is 1 to 32 letters A to Z, digits, '-' or '_'");
  }
  for (const NamedRouter& other : earlier) {
    if (common::EqualsIgnoreCase(other.Name, router.Name)) {
      throw std::runtime_error("The router name \"" + router.Name + "\" is used twice (" + other.Where + " and " +
                               router.Where + "); each router needs a name of its own");
    }
  }
}

// The key of each line of a router section, checked against the router keys, and its address.
void CheckRouterSection(const common::IniFile& file, const NamedRouter& router) {
  for (const std::string& line : file.ReadSectionLines(router.Section)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      throw std::runtime_error(router.Where + " holds the line \"" + line + "\", which is not KEY=VALUE");
    }
    const std::string_view key = common::TrimBlanks(std::string_view(line).substr(0, equals));
    const auto& keys = RouterKeys();
    const auto is_key = [key](std::string_view router_key) { return common::EqualsIgnoreCase(router_key, key); };
    if (std::none_of(keys.begin(), keys.end(), is_key)) {
      std::string list;
      for (std::string_view k : keys) list.append(list.empty() ? "" : ", ").append(k);
      throw std::runtime_error(router.Where + " holds " + std::string(key) +
                               ", which is not a setting of a router: a router section holds only " + list +
                               "; every other setting belongs to the whole service, in [Settings]");
    }
  }
  if (file.ReadString(router.Section, "Mikrotik", "").empty()) {
    throw std::runtime_error(router.Where + " has no Mikrotik setting: each router section gives its router's address");
  }
}

RouterSettings ReadRouter(const common::IniFile& file, const NamedRouter& named, const RouterSettings* main) {
  RouterSettings router;
  router.Name = named.Name;
  router.Link = ServiceSettings::Read(file, named.Section);
  router.Networks = StartSettings::ReadNetworks(file, named.Section);
  router.Flow = FlowSettings::Read(file, named.Section, router.Link.Router);
  if (router.Flow.Source == TrafficSource::Flow) {
    router.Flow.Port = FlowSettings::ReadPort(file, kSettingsSection);
    router.Ipv6 = ReadIpv6Traffic(file, named.Section);
  }
  if (main != nullptr) {
    router.Link.User = file.ReadString(named.Section, "MikrotikSSHUser", main->Link.User);
    router.Link.Schedule = main->Link.Schedule;
  }
  return router;
}

// Reads a router section's values; an error names the section.
RouterSettings ReadOtherRouter(const common::IniFile& file, const NamedRouter& named, const RouterSettings& main) {
  const std::string prefix = named.Where + ": ";
  try {
    return ReadRouter(file, named, &main);
  } catch (const SettingError& error) {
    throw SettingError(prefix + error.what(), error.Notes, prefix + error.Logged);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(prefix + error.what());
  }
}

void CheckExporters(const std::vector<RouterSettings>& routers) {
  for (size_t i = 0; i < routers.size(); ++i) {
    if (routers[i].Flow.Source != TrafficSource::Flow) continue;
    for (size_t j = 0; j < i; ++j) {
      if (routers[j].Flow.Source != TrafficSource::Flow) continue;
      for (uint32_t address : routers[i].Flow.Exporters) {
        const auto& earlier = routers[j].Flow.Exporters;
        if (std::find(earlier.begin(), earlier.end(), address) == earlier.end()) continue;
        throw std::runtime_error("The routers " + routers[j].Name + " and " + routers[i].Name +
                                 " both take the flows sent from " + IPToStr(address) +
                                 " (FlowExporters, else the address in Mikrotik); each exporter address belongs "
                                 "to one router");
      }
    }
  }
}

// [Quotas NAME] for each router; [Quotas] is the main router's.
void ReadQuotas(const common::IniFile& file, std::vector<RouterSettings>& routers) {
  std::vector<std::string> taken(routers.size());  // the quota section read for each router
  for (const std::string& header : file.SectionNames()) {
    const std::optional<std::string> name = NameAfter(header, "Quotas");
    if (!name) continue;
    const std::string& router_name = name->empty() ? routers.front().Name : *name;
    const auto router = std::find_if(routers.begin(), routers.end(), [&](const RouterSettings& r) {
      return common::EqualsIgnoreCase(r.Name, router_name);
    });
    if (router == routers.end()) {
      throw std::runtime_error("[" + header + "] gives quotas to the router " + router_name +
                               ", which is not set up: there is no [Router " + router_name +
                               "] section, and the main router (RouterName) is " + routers.front().Name);
    }
    std::string& section = taken[static_cast<size_t>(router - routers.begin())];
    if (section.empty()) {
      section = header;
      router->Quotas = QuotaTable::Parse(file.ReadSectionLines(header), header);
    } else if (!common::EqualsIgnoreCase(section, header)) {
      throw std::runtime_error("The quotas of the router " + router->Name + " are given in two sections, [" + section +
                               "] and [" + header + "]; keep one of them");
    }
  }
}

}  // namespace

const std::vector<std::string_view>& RouterKeys() {
  static const std::vector<std::string_view> keys = {
      "Mikrotik",      "AccountingPath",  "MonitorNXAP",   "MikrotikSSHUser", "MikrotikSSHPassword",
      "MikrotikSSHPort", "MikrotikSSHHostKey", "DeleteSuffix", "UppercaseStatic", "TrafficSource",
      "FlowExporters", "FlowSampling",    "FlowSilence",   "IPv6Traffic",     "Network",
      "Mask"};
  return keys;
}

std::vector<RouterSettings> ReadRouters(const common::IniFile& file) {
  std::vector<NamedRouter> named = {{file.ReadString(kSettingsSection, "RouterName", kDefaultRouterName),
                                     std::string(kSettingsSection), "setting RouterName"}};
  CheckName(named.front(), {});
  for (const std::string& header : file.SectionNames()) {
    const std::optional<std::string> name = NameAfter(header, "Router");
    if (!name) continue;
    NamedRouter router{*name, header, "[" + header + "]"};
    CheckName(router, named);
    CheckRouterSection(file, router);
    named.push_back(std::move(router));
  }
  std::vector<RouterSettings> routers;
  routers.push_back(ReadRouter(file, named.front(), nullptr));
  for (size_t i = 1; i < named.size(); ++i) routers.push_back(ReadOtherRouter(file, named[i], routers.front()));
  CheckExporters(routers);
  ReadQuotas(file, routers);
  return routers;
}

}  // namespace flowkeeper
