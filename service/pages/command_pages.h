// The command pages: the live table, its history and the host names, as plain functions of the service's data.
#pragma once

#include <string_view>

#include "service/http/page.h"
#include "service/http/route_table.h"
#include "service/pages/page_source.h"

namespace flowkeeper {

// Registers under `mount` the pages "/" (the newest snapshot), "/historysize",
// "/history" (every snapshot), "/ip" (the host names) and "/average/N" (the
// table averaged over N polls) of `source`. The snapshot texts are shared
// with `source`, not copied. Errors of `source` are passed on to the caller.
// Thread-safe as far as `source` is, which must outlive `routes`.
void MountCommandPages(RouteTable& routes, std::string_view mount, const PageSource& source);

// The page of a path that no page takes; it names the path, HTML-escaped.
Page NotFoundPage(std::string_view path);

// The window n of an "/average/" path: at most 255 characters after the
// prefix read as a signed 32-bit decimal integer; 0 when they are not one.
// REQUIRES: `path` begins with "/average/".
int AverageWindow(std::string_view path);

}  // namespace flowkeeper
