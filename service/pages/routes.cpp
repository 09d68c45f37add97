// The pages the service registers: one router's under its prefix, and the service's own.
#include "service/pages/routes.h"

#include "service/pages/api_pages.h"
#include "service/pages/command_pages.h"
#include "service/pages/metrics_page.h"
#include "service/pages/usage_page.h"
#include "service/pages/view_page.h"

namespace flowkeeper {

void MountRouterPages(RouteTable& routes, const RouterPages& router, std::string_view mount) {
  MountCommandPages(routes, mount, router.Source);
  MountApiPages(routes, mount, router.Source);
  MountMetricsPage(routes, mount, router.Source);
  MountUsagePage(routes, mount, router.Usage, router.Source);
  MountPeersPage(routes, mount, router.Peers, router.PeersAbsent, router.Source);
}

void MountServicePages(RouteTable& routes, const PageSource& counted) {
  MountViewPages(routes);
  routes.SetFallback([](const RouteRequest& request) { return NotFoundPage(request.Path); });
  routes.SetObserver([&counted](std::string_view path) { counted.Answered(PageKindOf(path)); });
}

}  // namespace flowkeeper
