// Dotted IPv4 text read leniently: every text gives an address, as the host table and the chart tags read them.
#pragma once

#include <cstdint>
#include <string_view>

namespace common {

// Fields 0 to 3 of `text` split at '.', each read as a whole decimal integer
// (an optional '+' or '-', then digits, within the signed 64-bit range) of
// which the low 8 bits are kept; a field that is missing, empty or not such
// an integer gives 0, and fields after the fourth are ignored. The value has
// the first octet in its most significant byte. Never fails: "192.168.1" is
// 192.168.1.0, "10.0.0.300" is 10.0.0.44, "10.0.0.-1" is 10.0.0.255 and ""
// is 0.0.0.0. ParseDottedAddress (dotted_address.h) is the strict reading,
// for text a person typed.
std::uint32_t ReadAddressLeniently(std::string_view text);

}  // namespace common
