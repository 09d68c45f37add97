// The service's pages: a plain function from the request path and the service's data to a body.
#pragma once

#include <string_view>

#include "service/http/page.h"
#include "service/http/page_source.h"

namespace flowkeeper {

// The body of the page at `path` (already cut at "?" and percent-decoded, see
// RequestPath). Paths compare exactly, letter case included; the first match
// of "/", "/historysize", "/history", "/ip" and the prefix "/average/" wins,
// then the live view under "/view" (HandleViewGet); anything else gets the
// not-found page. The snapshot texts are shared with
// `source`, not copied. Errors of `source` are passed on to the caller.
// Thread-safe as far as `source` is.
Page HandleCommandGet(std::string_view path, const PageSource& source);

// The window n of an "/average/" path: at most 255 characters after the
// prefix read as a signed 32-bit decimal integer; 0 when they are not one.
// REQUIRES: `path` begins with "/average/".
int AverageWindow(std::string_view path);

}  // namespace flowkeeper
