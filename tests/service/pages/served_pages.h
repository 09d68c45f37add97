// The service's pages over a source, registered in a route table as the service registers them.
#pragma once

#include <string_view>

#include "service/http/route_table.h"
#include "service/pages/routes.h"

namespace flowkeeper {

// The pages of one router over `source` mounted under `mount`, and the
// service's own (the view, the not-found page, the counting in `source`);
// no usage record and no peers unless `router` says otherwise. What the
// pages refer to must outlive the table.
inline RouteTable ServedPages(const RouterPages& router, std::string_view mount = "") {
  RouteTable routes;
  MountRouterPages(routes, router, mount);
  MountServicePages(routes, router.Source);
  return routes;
}

inline RouteTable ServedPages(const PageSource& source) { return ServedPages(RouterPages{source}); }

}  // namespace flowkeeper
