// The speeds' spread ends: what each host's rates lose after a coming Drain, on a wheel of one small table per Drain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

namespace flowkeeper {

// The rate decreases due after coming Drains, one End per host and Drain
// (FlowFold merges a host's flows ending after the same Drain into it). A
// host is named by its place in the fold's host list.
//
// The next kWheelDrains Drains each have a slot on a wheel that turns one
// slot per Drain; ends further ahead wait in a map by Drain and move onto
// the wheel when their slot comes free, so every End has one place. Each
// slot is an open-addressing hash table (linear probing, at most three
// quarters full, grown by half) whose keys, the hosts, lie apart from the
// rates: adding a flow reads a line of keys in the table of the Drain it
// ends after, and a Drain reads the one table due, whose memory is then
// given back. A table of more than a few Ends takes at most 40 bytes per
// End (4 of key and 16 of rates per slot, at least half the slots in use).
//
// Not thread-safe: FlowFold uses it under its lock.
class SpreadEnds {
 public:
  // Drains ahead held on the wheel.
  static constexpr uint64_t kWheelDrains = 4096;
  // No host: a free slot.
  static constexpr uint32_t kFree = UINT32_MAX;

  // What a host's rates lose after one Drain.
  struct End {
    int64_t SentRate = 0;
    int64_t RecvRate = 0;
  };

  SpreadEnds();

  // Drains passed so far.
  uint64_t Now() const { return Tick; }
  // Ends held.
  size_t Count() const { return Total; }

  // The End of `host` after Drain `tick`, or null. REQUIRES: tick > Now().
  End* Find(uint32_t host, uint64_t tick);
  // Makes that End with no rates. REQUIRES: tick > Now(); Find gives null;
  // host != kFree.
  End& Add(uint32_t host, uint64_t tick);
  // Asks the processor to bring the slot where Find starts into cache.
  void Prefetch(uint32_t host, uint64_t tick) const;

  // The Ends due after one Drain: the slots of their table, a host and its
  // End each, with kFree in an empty slot.
  struct Due {
    std::vector<uint32_t> Hosts;
    std::vector<End> Ends;
  };
  // Counts one more Drain and hands over the Ends due after it, which it forgets.
  Due Pass();

  // Moves every End to its host's new place, `places[old place]`, after the
  // fold dropped hosts. REQUIRES: every host with an End has a place.
  void Renumber(std::span<const uint32_t> places);

 private:
  struct Table {
    std::vector<uint32_t> Hosts;  // the key of each slot, kFree when empty
    std::vector<End> Ends;        // as many, beside them
    size_t Count = 0;             // slots in use
  };

  // The table of Drain `tick` if it has one. REQUIRES: tick > Now().
  Table* Existing(uint64_t tick);

  std::vector<Table> Wheel;        // Drain t in (Tick, Tick + kWheelDrains] at t % kWheelDrains
  std::map<uint64_t, Table> Later;  // Drains further ahead
  uint64_t Tick = 0;
  size_t Total = 0;
};

}  // namespace flowkeeper
