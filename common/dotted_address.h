// Strict reading of dotted IPv4 addresses, for settings and command lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace common {

// The address written as exactly four dot-separated decimal numbers from 0 to
// 255 (digits only, leading zeros allowed); otherwise no value. Where a typing
// error must not silently become another address.
std::optional<std::uint32_t> ParseDottedAddress(std::string_view text);

}  // namespace common
