// The hash index beside the host list.
#include "service/traffic/host_index.h"

#include "service/traffic/prefetch.h"

namespace flowkeeper {
namespace {

constexpr size_t kInitialSlots = 64;

// Fibonacci hashing: addresses of one subnet differ in their low bits, which
// the multiplication spreads over the whole word.
size_t Hash(uint32_t address) { return static_cast<size_t>(address * 2654435761u); }

}  // namespace

int HostIndex::Find(uint32_t address) const {
  if (Slots.empty()) return -1;
  const size_t mask = Slots.size() - 1;
  for (size_t i = Hash(address) & mask;; i = (i + 1) & mask) {
    if (Slots[i].Index < 0) return -1;
    if (Slots[i].Address == address) return Slots[i].Index;
  }
}

void HostIndex::Prefetch(uint32_t address) const {
  if (!Slots.empty()) CachePrefetch(&Slots[Hash(address) & (Slots.size() - 1)]);
}

HostIndex::Slot& HostIndex::Locate(uint32_t address) {
  const size_t mask = Slots.size() - 1;
  size_t i = Hash(address) & mask;
  while (Slots[i].Index >= 0 && Slots[i].Address != address) i = (i + 1) & mask;
  return Slots[i];
}

void HostIndex::MakeRoomForOne() {
  if ((Count + 1) * 2 <= Slots.size()) return;
  std::vector<Slot> old = std::move(Slots);
  Slots.assign(old.empty() ? kInitialSlots : old.size() * 2, Slot{0, -1});
  for (const Slot& slot : old) {
    if (slot.Index >= 0) Locate(slot.Address) = slot;
  }
}

void HostIndex::Insert(uint32_t address, int index) {
  MakeRoomForOne();
  Slot& slot = Locate(address);
  if (slot.Index >= 0) return;
  slot = Slot{address, index};
  ++Count;
}

void HostIndex::Assign(uint32_t address, int index) {
  MakeRoomForOne();
  Slot& slot = Locate(address);
  if (slot.Index < 0) ++Count;
  slot = Slot{address, index};
}

void HostIndex::Clear() {
  Slots.assign(Slots.size(), Slot{0, -1});
  Count = 0;
}

}  // namespace flowkeeper
