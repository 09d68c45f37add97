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

// a + b in signed 64-bit, held at INT64_MAX or INT64_MIN instead of passing
// them: a total fed implausible counts stays the largest count, never turns
// negative, and the sum is never undefined behaviour.
inline int64_t AddSaturating(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// a - b in signed 64-bit, held at the ends of the range like AddSaturating.
inline int64_t SubtractSaturating(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace common
