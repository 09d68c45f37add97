// The space-saving heavy-hitters sketch: the largest items of a weighted stream in a fixed number of counters.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "service/traffic/prefetch.h"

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
// Sketches of consecutive parts of a stream merge (Merged): an item's figures
// add up over the sketches that hold it, and its Error adds up the Error of
// each sketch that holds it and the smallest count of each full sketch that
// does not (what it may have had there). The merged Error is at most the sum
// of the parts' bounds, N / Capacity again for N the total of all parts.
//
// Counts are doubles: whole numbers of bytes stay exact up to 2^53 (9 PB).
// Not thread-safe; its owner locks it. Add scans at most Capacity keys, kept
// apart from the counts so the scan reads few cache lines, and then touches
// one entry's counts; the smallest count is found again only when a new item
// needs it after a change. No allocation, except Entries().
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
    for (std::size_t i = 0; i < Used; ++i) {
      if (Keys[i] == item) {
        Figures[i].Sent += sent;
        Figures[i].Received += received;
        Figures[i].Count += sent + received;
        if (i == Smallest) SmallestKnown = false;
        return;
      }
    }
    std::size_t slot = Used;
    double inherited = 0;
    if (Used < Capacity) {
      ++Used;
    } else {
      if (!SmallestKnown) FindSmallest();
      slot = Smallest;
      inherited = Figures[slot].Count;
    }
    Keys[slot] = item;
    Figures[slot] = {sent, received, inherited + sent + received};
    SmallestKnown = false;
  }

  // Asks the processor to bring the first keys and counts into cache, where Add starts.
  void Prefetch() const {
    CachePrefetch(&Used);
    CachePrefetch(Figures.data());
  }

  // The held entries, in no particular order.
  std::vector<Entry> Entries() const {
    std::vector<Entry> entries;
    entries.reserve(Used);
    for (std::size_t i = 0; i < Used; ++i) {
      // The error is what the count holds besides the bytes seen; never below 0 through rounding.
      const Counts& figures = Figures[i];
      entries.push_back({Keys[i], figures.Sent, figures.Received,
                         std::max(0.0, figures.Count - figures.Sent - figures.Received)});
    }
    return entries;
  }

  void Clear() {
    Used = 0;
    SmallestKnown = false;
  }

  // N: the stream's total so far (the counts always sum to it).
  double Total() const {
    double total = 0;
    for (std::size_t i = 0; i < Used; ++i) total += Figures[i].Count;
    return total;
  }

  // The most an item that is not held may have had in this stream: the smallest count once every counter
  // is taken, else 0.
  double Missing() const {
    if (Used < Capacity) return 0;
    double smallest = Figures[0].Count;
    for (std::size_t i = 1; i < Used; ++i) smallest = std::min(smallest, Figures[i].Count);
    return smallest;
  }

 private:
  void FindSmallest() {
    Smallest = 0;
    for (uint8_t i = 1; i < Used; ++i) {
      if (Figures[i].Count < Figures[Smallest].Count) Smallest = i;
    }
    SmallestKnown = true;
  }

  struct Counts {
    double Sent = 0;
    double Received = 0;
    double Count = 0;  // Sent + Received + the inherited count
  };

  // Small indices keep the sketch small: a host holds a dozen of them. They
  // lie before the keys, so that Add finds them in the keys' first cache line.
  static_assert(Capacity > 0 && Capacity < 256);
  uint8_t Used = 0;
  uint8_t Smallest = 0;  // the smallest count's index, when SmallestKnown
  bool SmallestKnown = false;
  std::array<Key, Capacity> Keys{};
  std::array<Counts, Capacity> Figures{};
};

// The entries of `parts`, sketches of consecutive parts of one stream, as one sketch of the whole would
// give them (see SpaceSaving), in no particular order.
template <typename Key, std::size_t Capacity>
std::vector<typename SpaceSaving<Key, Capacity>::Entry> Merged(std::span<const SpaceSaving<Key, Capacity>* const> parts) {
  using Entry = typename SpaceSaving<Key, Capacity>::Entry;
  struct Line {
    Entry Sum;
    double MissingWhereHeld = 0;  // the Missing() of the parts that hold the item
  };
  std::vector<Line> lines;
  double missing = 0;
  for (const SpaceSaving<Key, Capacity>* part : parts) {
    const double part_missing = part->Missing();
    missing += part_missing;
    for (const Entry& entry : part->Entries()) {
      auto line = std::find_if(lines.begin(), lines.end(), [&](const Line& held) { return held.Sum.Item == entry.Item; });
      if (line == lines.end()) line = lines.insert(lines.end(), Line{Entry{entry.Item}});
      line->Sum.Sent += entry.Sent;
      line->Sum.Received += entry.Received;
      line->Sum.Error += entry.Error;
      line->MissingWhereHeld += part_missing;
    }
  }
  std::vector<Entry> entries;
  entries.reserve(lines.size());
  for (Line& line : lines) {
    line.Sum.Error += std::max(0.0, missing - line.MissingWhereHeld);
    entries.push_back(line.Sum);
  }
  return entries;
}

}  // namespace flowkeeper
