// The live view in the browser: its page and files under "/view".
#pragma once

#include <optional>
#include <string_view>

#include "service/http/page.h"
#include "service/http/route_table.h"

namespace flowkeeper {

// The view's page for "/view" and "/view/", the view's file for "/view/NAME"
// (its scripts, style and chart library), nothing for any other path. The
// page and files allow only their own origin (Content-Security-Policy).
std::optional<Page> HandleViewGet(std::string_view path);

// Registers the view's page and files under "/view" (the service's, under no
// prefix); a name that is no file of the view gets the not-found page.
void MountViewPages(RouteTable& routes);

}  // namespace flowkeeper
