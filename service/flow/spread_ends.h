// The speeds' spread ends: what each host's rates lose after a coming Drain, on a wheel of one small table per Drain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace flowkeeper {

// The rate decreases due after coming Drains, one End per host and Drain
// (FlowFold merges a host's flows ending after the same Drain into it).
//
// The next kWheelDrains Drains each have a slot on a wheel that turns one
// slot per Drain; ends further ahead wait in a map by Drain and move onto
// the wheel when their slot comes free, so every End has one place. Each
// slot is an open-addressing hash table (linear probing, at most half full)
// from the host's address to its End: adding a flow is one probe into the
// table of the Drain it ends after, and a Drain reads the one table due,
// whose memory is then given back. Memory is a few times the Ends held.
//
// Not thread-safe: FlowFold uses it under its lock.
class SpreadEnds {
 public:
  // Drains ahead held on the wheel.
  static constexpr uint64_t kWheelDrains = 4096;

  struct End {
    uint32_t Address;  // the host's
    uint32_t Host;     // its place in the fold's host list; kFree in an empty slot
    int64_t SentRate;
    int64_t RecvRate;
  };
  static constexpr uint32_t kFree = UINT32_MAX;

  SpreadEnds();

  // Drains passed so far.
  uint64_t Now() const { return Tick; }
  // Ends held.
  size_t Count() const { return Total; }

  // The End of `address` after Drain `tick`, or null. REQUIRES: tick > Now().
  End* Find(uint32_t address, uint64_t tick);
  // Makes that End with no rates. REQUIRES: tick > Now(); Find gives null;
  // host != kFree.
  End& Add(uint32_t address, uint32_t host, uint64_t tick);
  // Asks the processor to bring the slot where Find starts into cache.
  void Prefetch(uint32_t address, uint64_t tick) const;

  // Counts one more Drain and gives the Ends due after it, which it
  // forgets: the slots of their table, those with Host kFree empty.
  std::vector<End> Pass();

  // Moves every End to its host's new place, `places[old place]`, after the
  // fold dropped hosts. REQUIRES: every host with an End has a place.
  void Renumber(std::span<const uint32_t> places);

 private:
  struct Table {
    std::vector<End> Slots;  // a power of two in size, or empty
    size_t Count = 0;        // slots in use
  };

  // The table of Drain `tick` if it has one. REQUIRES: tick > Now().
  Table* Existing(uint64_t tick);

  std::vector<Table> Wheel;        // Drain t in (Tick, Tick + kWheelDrains] at t % kWheelDrains
  std::map<uint64_t, Table> Later;  // Drains further ahead
  uint64_t Tick = 0;
  size_t Total = 0;
};

}  // namespace flowkeeper
