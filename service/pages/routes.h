// The pages the service registers: each router's under its prefix, and the service's own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/http/route_table.h"
#include "service/pages/page_source.h"
#include "service/pages/peers_page.h"

namespace flowkeeper {

class PeerTracker;
class UsageRecorder;

// What one router's pages read.
struct RouterPages {
  const PageSource& Source;              // its table, history, names, status and metrics
  const UsageRecorder* Usage = nullptr;  // none: no usage record is kept
  const PeerTracker* Peers = nullptr;    // none: "/api/peers" is a 404 for the reason PeersAbsent
  std::string_view PeersAbsent = kPeersFromFlows;
  std::string Name = "main";  // its name: RouterName for the main router, NAME of [Router NAME]
};

// The prefix of a router's pages: "/router/NAME".
std::string RouterMount(std::string_view name);

// Registers the pages of one router under `mount` ("" for the service's
// router, "/router/NAME" for another): the command pages, the JSON pages,
// "/metrics" (its series alone), "/api/usage" and "/api/peers". What
// `router` refers to must outlive `routes`.
void MountRouterPages(RouteTable& routes, const RouterPages& router, std::string_view mount);

// Registers the pages of every router of `routers` (the main router first,
// at least one; names told apart exactly, as paths are): the main router's at
// the plain paths, and every router's, the main one's too, under
// RouterMount(Name). "/metrics" lists the series of every router, each with
// its `router` label; "/router/NAME/metrics" those of NAME alone.
// "/api/usage" of each takes router=NAME of any router of them. Adds
// "/api/routers" (see RoutersJson) and, for every path under "/router/" of
// no router, a 404 that names the unknown router. What `routers` refer to
// must outlive `routes`. Throws std::logic_error without a router or when
// two routers have one name.
void MountRoutersPages(RouteTable& routes, const std::vector<RouterPages>& routers);

// Registers what the service has once: the view's files, and the not-found
// page of every path no page takes; every request is counted in `counted`
// (by its page's kind, under whichever router's prefix), which must outlive `routes`.
void MountServicePages(RouteTable& routes, const PageSource& counted);

}  // namespace flowkeeper
