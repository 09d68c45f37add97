// IPv4 addresses as 32-bit values (first octet most significant) and their dotted text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace flowkeeper {

// Fields 0 to 3 of `text` split at '.', each converted as a decimal integer
// of which the low 8 bits are kept; a field that is missing, empty or not a
// number gives 0, and fields after the fourth are ignored. Never fails:
// "192.168.1" -> 192.168.1.0, "10.0.0.300" -> 10.0.0.44, "" -> 0.0.0.0.
uint32_t StrToIP(std::string_view text);

// The four octets of `address`, most significant first, in decimal without
// leading zeros, joined by '.'.
std::string IPToStr(uint32_t address);

// As IPToStr, written at `out`; returns the end of the text written.
// REQUIRES: at least 15 characters of room at `out`.
char* WriteIP(char* out, uint32_t address);

}  // namespace flowkeeper
