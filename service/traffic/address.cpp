// IPv4 address conversion between 32-bit values and dotted text.
#include "service/traffic/address.h"

#include <charconv>

#include "service/traffic/counts.h"

namespace flowkeeper {

uint32_t StrToIP(std::string_view text) {
  uint32_t address = 0;
  for (int octet = 0; octet < 4; ++octet) {
    const size_t dot = text.find('.');
    const std::string_view field = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    const auto value = ParseInt64(field);
    address = (address << 8) | static_cast<uint32_t>(value.value_or(0) & 255);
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
