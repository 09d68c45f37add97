// The viewer's reading of an address text as a number: the tag of a chart series.
#pragma once

#include <cstdint>
#include <string_view>

namespace flowlens {

// The address text split at "." into fields 0 to 3, each read as a decimal
// integer of which only the low 8 bits are kept (0 when the field is missing
// or not a valid integer), as field0 << 24 | field1 << 16 | field2 << 8 |
// field3. An empty text reads as "192.168.1.1"; "0.0.0.0" gives 0.
uint32_t StrToIP(std::string_view text);

}  // namespace flowlens
