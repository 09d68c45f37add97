// IPv4 address conversion between 32-bit values and dotted text.
#include "service/traffic/address.h"

#include <charconv>

#include "common/counts.h"

namespace flowkeeper {

uint32_t StrToIP(std::string_view text) {
  uint32_t address = 0;
  size_t at = 0;
  for (int octet = 0; octet < 4; ++octet) {
    // Fast path: a field of up to 18 digits (never past the 64-bit range).
    const size_t start = at;
    uint64_t value = 0;
    while (at < text.size() && at - start < 18 && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<uint64_t>(text[at] - '0');
      ++at;
    }
    if (at == start || (at < text.size() && text[at] != '.')) {
      // Anything else (empty, signed, long or not a number) is read whole.
      const size_t dot = text.find('.', start);
      at = dot == std::string_view::npos ? text.size() : dot;
      value = static_cast<uint64_t>(common::ParseInt64(text.substr(start, at - start)).value_or(0));
    }
    address = (address << 8) | static_cast<uint32_t>(value & 255);
    if (at < text.size()) ++at;  // the dot
  }
  return address;
}

char* WriteIP(char* out, uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out = std::to_chars(out, out + 3, (address >> shift) & 255).ptr;
    if (shift != 0) *out++ = '.';
  }
  return out;
}

std::string IPToStr(uint32_t address) {
  char text[15];
  return std::string(text, WriteIP(text, address));
}

}  // namespace flowkeeper
