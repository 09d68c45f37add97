// IPv4 addresses as 32-bit values (first octet most significant) and their dotted text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/lenient_address.h"

namespace flowkeeper {

// The table's reading of an address: common::ReadAddressLeniently, which
// never fails ("10.0.0.300" -> 10.0.0.44, "" -> 0.0.0.0).
inline uint32_t StrToIP(std::string_view text) { return common::ReadAddressLeniently(text); }

// The four octets of `address`, most significant first, in decimal without
// leading zeros, joined by '.'.
std::string IPToStr(uint32_t address);

// As IPToStr, written at `out`; returns the end of the text written.
// REQUIRES: at least 15 characters of room at `out`.
char* WriteIP(char* out, uint32_t address);

}  // namespace flowkeeper
