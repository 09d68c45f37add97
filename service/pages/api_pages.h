// The JSON pages of the table: "/api/status", "/api/hosts" and "/api/history".
#pragma once

#include <string_view>

#include "service/http/route_table.h"
#include "service/pages/page_source.h"

namespace flowkeeper {

// The polls the speeds of "/api/hosts" and "/api/routers" are averaged over when no window is asked.
constexpr int kDefaultWindow = 5;

// Registers under `mount` the JSON pages of `source`: "/api/status",
// "/api/hosts?window=N" (as "/average/N", default 5) and
// "/api/history?since=SEQ" (default 0: all; the newest of the snapshots
// after SEQ whose texts stay within SnapshotHistory::kDerivedTextLimit),
// made in the query lane unless it asks for the newest snapshot alone; and
// under "/api/" a 404 that lists the pages. A parameter that is not a whole
// number gets status 400 and {"error":reason}. Errors of `source` are passed
// on to the caller. `source` must outlive `routes`.
void MountApiPages(RouteTable& routes, std::string_view mount, const PageSource& source);

}  // namespace flowkeeper
