// Every setting a start reads, read and checked together before the start opens anything.
#pragma once

#include "common/ini_file.h"
#include "service/flow/flow_settings.h"
#include "service/module/access_settings.h"
#include "service/module/ipv6_traffic.h"
#include "service/module/settings.h"
#include "service/usage/usage_settings.h"

#include <string_view>

namespace flowkeeper {

struct StartPlan {
  StartSettings Start;
  UsageSettings Usage;
  FlowSettings Flow;
  Ipv6Traffic Ipv6 = Ipv6Traffic::Device;  // read only when flows are counted
  AccessSettings Access;                   // who may look: listen addresses, allow list, logins, TLS
};

// Reads every group of start settings from `file`; `router` is the Mikrotik
// setting, the flow exporter by default. Throws (as each group's Read does,
// naming the setting) at the first value that cannot be used.
StartPlan ReadStartPlan(const common::IniFile& file, std::string_view router);

}  // namespace flowkeeper
