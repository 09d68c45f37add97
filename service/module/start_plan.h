// Every setting a start reads, read and checked together before the start opens anything.
#pragma once

#include "common/ini_file.h"
#include "service/flow/flow_settings.h"
#include "service/module/access_settings.h"
#include "service/module/ipv6_traffic.h"
#include "service/module/router_settings.h"
#include "service/module/settings.h"
#include "service/usage/usage_settings.h"

#include <vector>

namespace flowkeeper {

struct StartPlan {
  StartSettings Start;  // ServicePort, and the main router's networks
  UsageSettings Usage;  // the main router's usage record
  FlowSettings Flow;    // the main router's flow input
  Ipv6Traffic Ipv6 = Ipv6Traffic::Device;  // the main router's; read only when flows are counted
  AccessSettings Access;                   // who may look: listen addresses, allow list, logins, TLS
  std::vector<RouterSettings> Routers;     // every router, the main router first
};

// Reads every group of start settings from `file`. Throws (as each group's
// Read does, naming the setting) at the first value that cannot be used.
StartPlan ReadStartPlan(const common::IniFile& file);

}  // namespace flowkeeper
