// The space-saving heavy-hitters sketch: the largest items of a weighted stream in a fixed number of counters.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

namespace flowkeeper {

// Keeps `Capacity` counters over a stream of items, each item with bytes
// sent and received (Metwally, Agrawal, El Abbadi: "Efficient computation of
// frequent and top-k elements in data streams", weighted form). An item
// already held adds to its counter; a new item takes a free counter or else
// the one with the smallest count, whose count it inherits as its Error.
//
// Bound: over a stream of total N (all bytes added, sent and received), the
// smallest count is at most N / Capacity, so each Error is at most
// N / Capacity; every item whose true total exceeds N / Capacity is held.
// An entry's Sent and Received count the bytes seen since it took its
// counter, so each true figure lies in [figure, figure + Error]: the upper
// figures SentBound() and ReceivedBound() are over by at most Error.
//
// Scale(f) multiplies every count by f (0 < f <= 1): a decayed stream, in
// which each byte weighs f^(its age in scalings). The order of the counters
// is kept, so the bound holds for the decayed stream with N its decayed total.
//
// Counts are doubles: whole numbers of bytes stay exact up to 2^53 (9 PB).
// Not thread-safe; its owner locks it. Add is a scan of at most Capacity
// entries, no allocation.
template <typename Key, std::size_t Capacity>
class SpaceSaving {
 public:
  struct Entry {
    Key Item{};
    double Sent = 0;      // seen since the entry took its counter
    double Received = 0;  // likewise
    double Error = 0;     // the count it inherited
    double Count() const { return Sent + Received + Error; }
    double SentBound() const { return Sent + Error; }
    double ReceivedBound() const { return Received + Error; }
  };

  void Add(const Key& item, double sent, double received) {
    Entry* smallest = nullptr;
    for (std::size_t i = 0; i < Used; ++i) {
      Entry& entry = Slots[i];
      if (entry.Item == item) {
        entry.Sent += sent;
        entry.Received += received;
        return;
      }
      if (smallest == nullptr || entry.Count() < smallest->Count()) smallest = &entry;
    }
    if (Used < Capacity) {
      Slots[Used++] = Entry{item, sent, received, 0};
      return;
    }
    *smallest = Entry{item, sent, received, smallest->Count()};
  }

  // The held entries, in no particular order.
  std::span<const Entry> Entries() const { return {Slots.data(), Used}; }

  void Scale(double factor) {
    for (std::size_t i = 0; i < Used; ++i) {
      Slots[i].Sent *= factor;
      Slots[i].Received *= factor;
      Slots[i].Error *= factor;
    }
  }

  void Clear() { Used = 0; }

  // N: the stream's total so far (the counts always sum to it).
  double Total() const {
    double total = 0;
    for (std::size_t i = 0; i < Used; ++i) total += Slots[i].Count();
    return total;
  }

 private:
  std::array<Entry, Capacity> Slots{};
  std::size_t Used = 0;
};

}  // namespace flowkeeper
