// The pages the service registers: each router's under its prefix, and the service's own.
#include "service/pages/routes.h"

#include <stdexcept>

#include "service/pages/api_pages.h"
#include "service/pages/command_pages.h"
#include "service/pages/metrics_page.h"
#include "service/pages/routers_page.h"
#include "service/pages/usage_page.h"
#include "service/pages/view_page.h"

namespace flowkeeper {
namespace {

std::vector<UsageRouter> UsageRouters(const std::vector<RouterPages>& routers) {
  std::vector<UsageRouter> usage;
  for (const RouterPages& router : routers) usage.push_back({router.Name, router.Usage, &router.Source});
  return usage;
}

// Every page of routers[own] but "/metrics" under `mount`; its "/api/usage" reads any of `routers`.
void MountTablePages(RouteTable& routes, const std::vector<RouterPages>& routers, std::size_t own,
                     std::string_view mount) {
  const RouterPages& router = routers[own];
  MountCommandPages(routes, mount, router.Source);
  MountApiPages(routes, mount, router.Source);
  MountUsagePage(routes, mount, UsageRouters(routers), own);
  MountPeersPage(routes, mount, router.Peers, router.PeersAbsent, router.Source);
}

}  // namespace

std::string RouterMount(std::string_view name) { return "/router/" + std::string(name); }

void MountRouterPages(RouteTable& routes, const RouterPages& router, std::string_view mount) {
  MountTablePages(routes, {router}, 0, mount);
  MountMetricsPage(routes, mount, {{router.Name, router.Source}});
}

void MountRoutersPages(RouteTable& routes, const std::vector<RouterPages>& routers) {
  if (routers.empty()) throw std::logic_error("the service has no router to serve");
  MountTablePages(routes, routers, 0, "");
  std::vector<MetricsRouter> every;
  for (std::size_t own = 0; own < routers.size(); ++own) {
    const std::string mount = RouterMount(routers[own].Name);
    MountTablePages(routes, routers, own, mount);  // throws on a name used twice
    MountMetricsPage(routes, mount, {{routers[own].Name, routers[own].Source}});
    every.push_back({routers[own].Name, routers[own].Source});
  }
  MountMetricsPage(routes, "", std::move(every));
  MountRoutersPage(routes, routers);
}

void MountServicePages(RouteTable& routes, const PageSource& counted) {
  MountViewPages(routes);
  routes.SetFallback([](const RouteRequest& request) { return NotFoundPage(request.Path); });
  routes.SetObserver([&counted](std::string_view path) { counted.Answered(PageKindOf(path)); });
}

}  // namespace flowkeeper
