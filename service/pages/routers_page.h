// "/api/routers": every router of the service at a glance; and the 404 of an unknown router's pages.
#pragma once

#include <string>
#include <vector>

#include "service/http/route_table.h"
#include "service/pages/routes.h"

namespace flowkeeper {

// {"routers":[{"name","source":"accounting"|"flow","hosts":N,"send_speed","recv_speed",
// "send_total","recv_total","last_poll":TIME|null,"ok":BOOL},...]} in the order of
// `routers`: the speeds (bytes/s, over kDefaultWindow polls) and totals summed over
// its hosts, its newest successful poll (RFC 3339), and ok unless its status is stale
// (as "/api/status" says: polls failing, or in flow mode the flow input silent).
std::string RoutersJson(const std::vector<RouterPages>& routers);

// Registers "/api/routers" over `routers`, and under "/router/" the 404 of
// every path whose router is none of them (a one-line reason that names it;
// a known router's unknown page gets the not-found page). What `routers`
// refer to must outlive `routes`.
void MountRoutersPage(RouteTable& routes, const std::vector<RouterPages>& routers);

}  // namespace flowkeeper
