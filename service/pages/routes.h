// The pages the service registers: one router's under its prefix, and the service's own.
#pragma once

#include <string_view>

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
};

// Registers the pages of one router under `mount` ("" for the service's
// router, "/router/NAME" for another): the command pages, the JSON pages,
// "/metrics", "/api/usage" and "/api/peers". What `router` refers to must
// outlive `routes`.
void MountRouterPages(RouteTable& routes, const RouterPages& router, std::string_view mount);

// Registers what the service has once: the view's files, and the not-found
// page of every path no page takes; every request is counted in `counted`
// (by its whole path), which must outlive `routes`.
void MountServicePages(RouteTable& routes, const PageSource& counted);

}  // namespace flowkeeper
