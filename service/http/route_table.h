// The pages the server answers, by path: each part of the service registers its own.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "service/http/page.h"

namespace flowkeeper {

// One request as a page's handler sees it.
struct RouteRequest {
  // The request's path (RequestPath) without the prefix the page was mounted
  // under: "/api/hosts" for "/router/north/api/hosts" mounted under "/router/north".
  std::string_view Path;
  // The raw request target, its query included, for the query parameters.
  std::string_view Target;
};

// Makes the page of a request; what it throws becomes a 500 with the message.
using RouteHandler = std::function<Page(const RouteRequest& request)>;
// Whether the answer to a request may take long to make (it is then made in
// the query lane, off the HTTP threads).
using RouteCost = std::function<bool(const RouteRequest& request)>;

// The paths the server answers and who answers them. A page is mounted under
// a prefix ("" for the service's own pages, "/router/NAME" for one router's)
// at an exact path or at a path prefix. A request goes to the page at its
// exact path, else to the longest matching path prefix, else to the
// fallback. Paths compare exactly, letter case included.
// Thread safety: filled before the server starts, then only read, from any
// thread; the handlers must be thread-safe.
class RouteTable {
 public:
  // The page at `mount` + `path`; `expensive` (none: never) says when it is
  // made in the query lane. Throws std::logic_error when that path has a page.
  void Add(std::string_view mount, std::string_view path, RouteHandler handler, RouteCost expensive = {});
  // The pages at every path that begins with `mount` + `prefix`. Throws
  // std::logic_error when that prefix has pages.
  void AddPrefix(std::string_view mount, std::string_view prefix, RouteHandler handler);
  // The page of every path that no other page takes (its RouteRequest::Path is the whole path).
  void SetFallback(RouteHandler handler);
  // Told of every request's path before its page is made (the answer counters).
  void SetObserver(std::function<void(std::string_view path)> observer);

  // Whether the page of the raw request target is made in the query lane.
  bool IsExpensive(std::string_view target) const;

 private:
  struct Route {
    std::size_t MountLength = 0;
    RouteHandler Handler;
    RouteCost Expensive;
  };
  struct Match {
    const Route* Found = nullptr;  // null: the fallback
    RouteRequest Request;
  };
  Match Find(std::string_view path, std::string_view target) const;

  std::map<std::string, Route, std::less<>> Exact;
  std::vector<std::pair<std::string, Route>> Prefixes;  // longest first
  RouteHandler Fallback;
  std::function<void(std::string_view path)> Observer;

  friend Page HandleCommandGet(std::string_view target, const RouteTable& routes);
};

// The page handler of every request that reaches the service's pages: the
// page of the raw request target `target` (its path is RequestPath(target))
// as `routes` chooses it. Errors of the page's handler pass to the caller;
// a path of no page in a table without a fallback is a std::logic_error.
Page HandleCommandGet(std::string_view target, const RouteTable& routes);

}  // namespace flowkeeper
