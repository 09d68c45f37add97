// The JSON form of a usage query's answer, serialised by Boost.JSON.
#pragma once

#include "service/usage/usage_request.h"
#include "service/usage/usage_store.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flowkeeper {

// The name of a host by its dotted address ("" when unknown).
using NameOf = std::function<std::string(const std::string& address)>;

// Where the "next" target of a usage answer points: the path of the usage
// page that was asked (its router's prefix included) and the router the
// request named ("": none, the page's own).
struct UsageLink {
  std::string Path = "/api/usage";
  std::string Router;
};

// {"by":"day"|"month","from":DATE,"to":DATE,"billing_day":N, ...,"rows":[...]}
// with the rows in the order given:
//   per host   {"address","name","period","sent","received"}, and "next":
//              the target that gives the rest when slice.More (at `next`);
//   total      "group":"total", rows {"period","sent","received"};
//   top        "top":N, rows {"address","name","sent","received"}.
// A request for one host's rows carries "quota":BYTES when `quota` is given:
// the host's allowance for a billing month.
std::string UsageJson(const UsageRequest& request, int billing_day, const UsageSlice& slice, const NameOf& name_of,
                      std::optional<int64_t> quota = std::nullopt, const UsageLink& next = {});

}  // namespace flowkeeper
