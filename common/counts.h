// Byte counts: signed 64-bit integers read from decimal text and added as the table adds them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace common {

// The value of `text` when the whole text is a signed 64-bit decimal integer:
// an optional leading '-' and digits, nothing else (no blanks, no '+'), and
// within the 64-bit range. Otherwise no value. Allocates nothing.
std::optional<int64_t> ParseInt64(std::string_view text);

// a + b in signed 64-bit two's complement, wrapping around at the ends of the
// range instead of overflowing (a router or a page may report any count it
// likes, and an overflow must not be undefined behaviour).
inline int64_t AddWrapping(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace common
