// The pages the server answers, by path: each part of the service registers its own.
#include "service/http/route_table.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "service/http/request_path.h"

namespace flowkeeper {

void RouteTable::Add(std::string_view mount, std::string_view path, RouteHandler handler, RouteCost expensive) {
  std::string whole = std::string(mount) + std::string(path);
  if (Exact.contains(whole)) throw std::logic_error("Two pages are registered at " + whole);
  Exact.emplace(std::move(whole), Route{mount.size(), std::move(handler), std::move(expensive)});
}

void RouteTable::AddPrefix(std::string_view mount, std::string_view prefix, RouteHandler handler) {
  std::string whole = std::string(mount) + std::string(prefix);
  const auto same = [&whole](const auto& entry) { return entry.first == whole; };
  if (std::any_of(Prefixes.begin(), Prefixes.end(), same)) {
    throw std::logic_error("Two pages are registered under " + whole);
  }
  // Longest first: the first prefix that matches a path is its longest.
  const auto longer = [&whole](const auto& entry) { return entry.first.size() >= whole.size(); };
  const auto place = std::partition_point(Prefixes.begin(), Prefixes.end(), longer);
  Prefixes.insert(place, {std::move(whole), Route{mount.size(), std::move(handler), {}}});
}

void RouteTable::SetFallback(RouteHandler handler) { Fallback = std::move(handler); }

void RouteTable::SetObserver(std::function<void(std::string_view path)> observer) { Observer = std::move(observer); }

RouteTable::Match RouteTable::Find(std::string_view path, std::string_view target) const {
  const auto routed = [&](const Route& route) {
    return Match{&route, RouteRequest{path.substr(route.MountLength), target}};
  };
  if (const auto exact = Exact.find(path); exact != Exact.end()) return routed(exact->second);
  for (const auto& [prefix, route] : Prefixes) {
    if (path.starts_with(prefix)) return routed(route);
  }
  return Match{nullptr, RouteRequest{path, target}};
}


bool RouteTable::IsExpensive(std::string_view target) const {
  const std::string path = RequestPath(target);
  const Match match = Find(path, target);
  return match.Found != nullptr && match.Found->Expensive && match.Found->Expensive(match.Request);
}

Page HandleCommandGet(std::string_view target, const RouteTable& routes) {
  const std::string path = RequestPath(target);
  if (routes.Observer) routes.Observer(path);
  const RouteTable::Match match = routes.Find(path, target);
  if (match.Found != nullptr) return match.Found->Handler(match.Request);
  if (!routes.Fallback) throw std::logic_error("No page is registered for " + path);
  return routes.Fallback(match.Request);
}

}  // namespace flowkeeper
