// Dotted IPv4 text read leniently: fields as integers, their low bytes kept.
#include "common/lenient_address.h"

#include "common/counts.h"

namespace common {
namespace {

// A whole field as an integer: ParseInt64's reading, a leading '+' allowed.
uint64_t ReadField(std::string_view field) {
  if (field.size() > 1 && field[0] == '+' && field[1] != '-') field.remove_prefix(1);
  return static_cast<uint64_t>(ParseInt64(field).value_or(0));
}

}  // namespace

std::uint32_t ReadAddressLeniently(std::string_view text) {
  std::uint32_t address = 0;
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
      value = ReadField(text.substr(start, at - start));
    }
    address = (address << 8) | static_cast<std::uint32_t>(value & 255);
    if (at < text.size()) ++at;  // the dot
  }
  return address;
}

}  // namespace common
