// The JSON form of a usage query's answer, serialised by Boost.JSON.
#pragma once

#include "service/usage/usage_request.h"
#include "service/usage/usage_store.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace flowkeeper {

// The name of a host by its dotted address ("" when unknown).
using NameOf = std::function<std::string(const std::string& address)>;

// {"by":"day"|"month","from":DATE,"to":DATE,"billing_day":N,
//  "rows":[{"address","name","period","sent","received"}, ...]}; rows in
// the order given (by period, then address).
std::string UsageJson(const UsageRequest& request, int billing_day, const std::vector<PeriodUsage>& rows,
                      const NameOf& name_of);

// The rows a request asks for, read from the usage file at `file` (see ReadUsage).
std::vector<PeriodUsage> ReadRequestedUsage(const std::filesystem::path& file, const UsageRequest& request,
                                            int billing_day);

}  // namespace flowkeeper
