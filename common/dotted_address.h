// The strict reading of dotted IPv4 addresses, for settings, quota lines, queries and command lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace common {

// The address written as exactly four dot-separated decimal numbers from 0 to
// 255, each of one to three digits (digits only: no sign, blank or hex).
// Leading zeros are allowed and read as decimal ("192.168.020.1" is
// 192.168.20.1, never octal), as saved settings and quota lines have them.
// Otherwise no value: a typing error must not silently become another address.
// The value has the first octet in its most significant byte.
std::optional<std::uint32_t> ParseDottedAddress(std::string_view text);

}  // namespace common
