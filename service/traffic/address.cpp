// IPv4 address conversion between 32-bit values and dotted text.
#include "service/traffic/address.h"

#include <charconv>

namespace flowkeeper {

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
