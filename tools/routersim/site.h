// Which answer the simulated router gives to a request: rows, 401, 404 or 405.
#pragma once

#include <string_view>

#include "tools/routersim/options.h"

namespace flowkeeper::routersim {

constexpr std::string_view kAccountingPath = "/accounting/ip.cgi";
constexpr std::string_view kApiPath = "/api/traffic/data";

enum class Answer { kRows, kUnauthorized, kNotFound, kMethodNotAllowed };

// True when `authorization` (the Authorization header) is HTTP Basic with
// exactly `user` and `password`.
bool BasicCredentialsMatch(std::string_view authorization, std::string_view user, std::string_view password);

// The answer to a request for `target` (a query string is ignored). The
// accounting path accepts any or no credentials; the API path requires
// options.User and options.Password; --fault unauthorized refuses everything.
Answer Route(bool is_get, std::string_view target, std::string_view authorization, const Options& options);

}  // namespace flowkeeper::routersim
