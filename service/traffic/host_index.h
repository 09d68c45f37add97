// The hash index beside the host list: address to the index of its first record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flowkeeper {

// An open-addressing hash table (linear probing, at most half full) from an
// IPv4 address to a record index, so that finding a host is one probe into a
// flat array rather than a scan of the list. Not thread-safe on its own: its
// owner (TSniff) uses it under the table's Lock.
class HostIndex {
 public:
  // The index stored for `address`, or -1.
  int Find(uint32_t address) const;
  // Stores `index` for `address` unless the address already has one.
  void Insert(uint32_t address, int index);
  // Stores `index` for `address`, replacing what it had.
  void Assign(uint32_t address, int index);
  // Asks the processor to bring the first slot of `address` into cache, so
  // that a Find shortly after does not wait for memory.
  void Prefetch(uint32_t address) const;
  // Forgets every address (the storage is kept for the next hosts).
  void Clear();

 private:
  struct Slot {
    uint32_t Address;
    int32_t Index;  // -1: the slot is free
  };

  // The slot holding `address`, or the free slot where it belongs.
  // REQUIRES: Slots is not empty and has a free slot.
  Slot& Locate(uint32_t address);
  // Doubles the slots when one more address would fill more than half.
  void MakeRoomForOne();

  std::vector<Slot> Slots;  // a power of two in size, or empty
  size_t Count = 0;         // slots in use
};

}  // namespace flowkeeper
