// Moving-average window: the newest per-poll byte counts of one host in one direction.
#pragma once

#include <cstdint>
#include <vector>

namespace flowkeeper {

// A window of exactly `Size` signed 64-bit entries, oldest first, newest last.
// Entries that no push has reached yet are 0 and count like any other entry;
// there is no fill count. The storage is allocated once, at construction,
// and used as a ring, so a push moves nothing.
// Not thread-safe on its own: its owner (TSniff) calls Push and Average only
// while holding the table's Lock.
class TAve {
 public:
  // REQUIRES: size >= 1.
  explicit TAve(int32_t size);

  // Makes the window `Size` entries long and sets all of them to 0.
  void Reset();
  // Drops the oldest entry and appends `value` as the newest.
  void Push(int64_t value);
  // Mean of the newest `n` entries when 1 <= n <= Size - 1, otherwise of all
  // `Size` entries: a signed 64-bit sum (saturating) divided by the number of
  // entries taken, truncating toward zero.
  int64_t Average(int32_t n) const;

 private:
  int32_t Size;
  std::vector<int64_t> Values;  // a ring: the oldest entry at Oldest, the newest just before it
  int32_t Oldest = 0;
};

}  // namespace flowkeeper
