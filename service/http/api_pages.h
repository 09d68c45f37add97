// The machine-readable pages: "/api/status", "/api/hosts", "/api/history" (JSON) and "/metrics".
#pragma once

#include <optional>
#include <string_view>

#include "service/http/page.h"
#include "service/http/page_source.h"

namespace flowkeeper {

constexpr std::string_view kJsonType = "application/json; charset=utf-8";

// The page at `path` (a RequestPath) when it is "/metrics" or begins with
// "/api/", nothing otherwise. Query parameters are read from `target`, the
// raw request target: "/api/hosts?window=N" (as "/average/N", default 5) and
// "/api/history?since=SEQ" (default 0: all; the newest of the snapshots
// after SEQ whose texts stay within SnapshotHistory::kDerivedTextLimit);
// "/api/usage" and "/api/peers" as the source answers them (404 with the
// reason when it keeps no usage record, or no peers). A parameter that is not a whole
// number gets status 400 and {"error":reason}; an unknown "/api/" path 404.
// Errors of `source` are passed on to the caller.
std::optional<Page> HandleApiGet(std::string_view path, std::string_view target, const PageSource& source);

}  // namespace flowkeeper
