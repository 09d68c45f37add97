// "/api/routers": every router of the service at a glance; and the 404 of an unknown router's pages.
#include "service/pages/routers_page.h"

#include <boost/json.hpp>

#include "common/utf8.h"
#include "service/http/json_page.h"
#include "service/pages/api_pages.h"
#include "service/pages/command_pages.h"
#include "service/pages/json_forms.h"

namespace flowkeeper {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kRouterPrefix = "/router/";

boost::json::object RouterJson(const RouterPages& router) {
  const StatusFigures status = router.Source.Status();
  int64_t send_speed = 0, recv_speed = 0, send_total = 0, recv_total = 0;
  for (const HostRow& row : router.Source.Rows(kDefaultWindow)) {
    send_speed += row.SendSpeed;
    recv_speed += row.RecvSpeed;
    send_total += row.SendTotal;
    recv_total += row.RecvTotal;
  }
  return {{"name", router.Name},
          {"source", status.TrafficSource == "Flow" ? "flow" : "accounting"},
          {"hosts", status.Hosts},
          {"send_speed", send_speed},
          {"recv_speed", recv_speed},
          {"send_total", send_total},
          {"recv_total", recv_total},
          {"last_poll", status.LastSuccess ? boost::json::value(Rfc3339(*status.LastSuccess)) : nullptr},
          {"ok", !status.Stale}};
}

// The 404 of a path under "/router/" whose router is unknown, or the not-found page of a known router's path.
Page UnknownRouterPage(const std::vector<std::string>& names, std::string_view path) {
  const std::string_view rest = path.substr(kRouterPrefix.size());
  const std::string_view name = rest.substr(0, rest.find('/'));
  for (const std::string& known : names) {
    if (known == name) return NotFoundPage(path);
  }
  std::string reason = "No router is named \"" + common::ToUtf8(name) + "\"; the service's routers are";
  for (std::size_t i = 0; i < names.size(); ++i) reason.append(i == 0 ? " " : ", ").append(names[i]);
  Page page;
  page.Status = boost::beast::http::status::not_found;
  page.ContentType = kPlainText;
  page.AddOwned(reason + ".\n");
  return page;
}

}  // namespace

std::string RoutersJson(const std::vector<RouterPages>& routers) {
  boost::json::array list;
  for (const RouterPages& router : routers) list.push_back(RouterJson(router));
  return boost::json::serialize(boost::json::object{{"routers", std::move(list)}});
}

void MountRoutersPage(RouteTable& routes, const std::vector<RouterPages>& routers) {
  routes.Add("", "/api/routers", [routers](const RouteRequest&) { return JsonPage(RoutersJson(routers)); });
  std::vector<std::string> names;
  for (const RouterPages& router : routers) names.push_back(router.Name);
  routes.AddPrefix("", kRouterPrefix, [names = std::move(names)](const RouteRequest& request) {
    return UnknownRouterPage(names, request.Path);
  });
}

}  // namespace flowkeeper
