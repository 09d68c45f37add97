// The viewer's reading of an address text as a number: the tag of a chart series.
#pragma once

#include <cstdint>
#include <string_view>

namespace flowlens {

// The address text read as common::ReadAddressLeniently reads it, except
// that an empty text reads as "192.168.1.1"; "0.0.0.0" (Other) gives 0.
uint32_t StrToIP(std::string_view text);

}  // namespace flowlens
