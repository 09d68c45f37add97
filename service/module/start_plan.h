// Every setting a start reads, read and checked together before the start opens anything.
#pragma once

#include "common/ini_file.h"
#include "service/module/access_settings.h"
#include "service/module/router_settings.h"
#include "service/module/settings.h"
#include "service/usage/usage_settings.h"

#include <vector>

namespace flowkeeper {

struct StartPlan {
  StartSettings Start;  // ServicePort, and the main router's networks
  UsageSettings Usage;  // the main router's usage record
  AccessSettings Access;                   // who may look: listen addresses, allow list, logins, TLS
  std::vector<RouterSettings> Routers;     // every router (its networks, flow input, IPv6), the main router first
};

// Reads every group of start settings from `file`. Throws (as each group's
// Read does, naming the setting) at the first value that cannot be used.
StartPlan ReadStartPlan(const common::IniFile& file);

}  // namespace flowkeeper
