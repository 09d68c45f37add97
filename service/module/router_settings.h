// The routers one service reads: the main router of [Settings] and one more per [Router NAME] section.
#pragma once

#include "common/ini_file.h"
#include "service/flow/flow_settings.h"
#include "service/module/ipv6_traffic.h"
#include "service/module/settings.h"
#include "service/usage/quotas.h"

#include <string>
#include <string_view>
#include <vector>

namespace flowkeeper {

// Everything that belongs to one router. The other keys belong to the whole
// service and are read from [Settings] only.
struct RouterSettings {
  std::string Name;  // RouterName for the main router, NAME of [Router NAME] for the others
  // Mikrotik, AccountingPath, MonitorNXAP, the SSH login and host key, DeleteSuffix, UppercaseStatic.
  // Its Schedule is the service's ClearSchedule, the same for every router.
  ServiceSettings Link;
  std::vector<StartSettings::Network> Networks;  // Network and Mask
  FlowSettings Flow;  // TrafficSource, FlowExporters, FlowSampling, FlowSilence; Port is the service's FlowPort
  Ipv6Traffic Ipv6 = Ipv6Traffic::Device;  // IPv6Traffic, read only when flows are counted
  QuotaTable Quotas;  // [Quotas NAME]; for the main router [Quotas] as well
};

// The keys a [Router NAME] section may hold, as the README lists them.
const std::vector<std::string_view>& RouterKeys();

// Reads the main router (RouterName, default "main", and the router keys of
// [Settings]) and then each [Router NAME] section in file order, with each
// router's quotas; main first. A router section's missing keys take their
// defaults, except MikrotikSSHUser, which is the main router's. Throws
// std::runtime_error (SettingError for a bad network list) with one sentence
// that names the section and the setting when:
// - RouterName or a NAME is not 1 to 32 of A-Z, a-z, 0-9, '-' and '_', or a
//   name is used twice (letter case aside, as the sections' names are read);
// - a router section has no Mikrotik, holds a key that is not a router key,
//   or a line that is not KEY=VALUE;
// - two routers with TrafficSource=Flow take flows from the same address
//   (FlowExporters, else the address in Mikrotik);
// - a [Quotas NAME] section names no router, or a router's quotas are given
//   in two sections ([Quotas] and [Quotas MAIN]);
// - a value is one its setting's own reader refuses.
std::vector<RouterSettings> ReadRouters(const common::IniFile& file);

}  // namespace flowkeeper
