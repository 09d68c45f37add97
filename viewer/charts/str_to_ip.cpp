// The viewer's StrToIP: address text to series tag.
#include "viewer/charts/str_to_ip.h"

#include <charconv>

#include "common/fields.h"

namespace flowlens {
namespace {

constexpr std::string_view kEmptyAddress = "192.168.1.1";

// A whole field read as a signed 32-bit decimal integer ("+" or "-" allowed),
// low 8 bits kept; 0 when the field is not such an integer.
uint32_t ReadOctet(std::string_view field) {
  if (field.size() > 1 && field[0] == '+' && field[1] != '-') field.remove_prefix(1);
  int32_t value = 0;
  const char* end = field.data() + field.size();
  auto [stop, error] = std::from_chars(field.data(), end, value);
  if (field.empty() || error != std::errc() || stop != end) return 0;
  return static_cast<uint32_t>(value) & 0xFFu;
}

}  // namespace

uint32_t StrToIP(std::string_view text) {
  if (text.empty()) text = kEmptyAddress;
  uint32_t number = 0;
  for (int index = 0; index < 4; ++index) {
    number = (number << 8) | ReadOctet(common::ExtractField(text, '.', index));
  }
  return number;
}

}  // namespace flowlens
