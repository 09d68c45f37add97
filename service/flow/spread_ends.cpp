// The wheel of spread ends: one hash table per coming Drain, the far ones waiting in a map.
#include "service/flow/spread_ends.h"

#include <utility>

#include "service/traffic/prefetch.h"

namespace flowkeeper {
namespace {

constexpr size_t kInitialSlots = 16;

// The first slot of `address` among `size` (a power of two): the high half
// of a 64-bit Fibonacci product, which every bit of the address moves.
size_t Home(uint32_t address, size_t size) {
  return static_cast<size_t>((uint64_t{address} * 0x9E3779B97F4A7C15u) >> 32) & (size - 1);
}

// The slot holding `address`, or the free slot where it belongs.
// REQUIRES: `slots` is not empty and has a free slot.
SpreadEnds::End& Locate(std::vector<SpreadEnds::End>& slots, uint32_t address) {
  size_t i = Home(address, slots.size());
  while (slots[i].Host != SpreadEnds::kFree && slots[i].Address != address) i = (i + 1) & (slots.size() - 1);
  return slots[i];
}

}  // namespace

SpreadEnds::SpreadEnds() : Wheel(kWheelDrains) {}

SpreadEnds::Table* SpreadEnds::Existing(uint64_t tick) {
  if (tick - Tick <= kWheelDrains) return &Wheel[tick % kWheelDrains];
  const auto found = Later.find(tick);
  return found == Later.end() ? nullptr : &found->second;
}

SpreadEnds::End* SpreadEnds::Find(uint32_t address, uint64_t tick) {
  Table* table = Existing(tick);
  if (table == nullptr || table->Count == 0) return nullptr;
  End& slot = Locate(table->Slots, address);
  return slot.Host == kFree ? nullptr : &slot;
}

SpreadEnds::End& SpreadEnds::Add(uint32_t address, uint32_t host, uint64_t tick) {
  Table& table = tick - Tick <= kWheelDrains ? Wheel[tick % kWheelDrains] : Later[tick];
  if ((table.Count + 1) * 2 > table.Slots.size()) {
    std::vector<End> old = std::move(table.Slots);
    table.Slots.assign(old.empty() ? kInitialSlots : old.size() * 2, End{0, kFree, 0, 0});
    for (const End& end : old) {
      if (end.Host != kFree) Locate(table.Slots, end.Address) = end;
    }
  }
  End& slot = Locate(table.Slots, address);
  slot = End{address, host, 0, 0};
  ++table.Count;
  ++Total;
  return slot;
}

void SpreadEnds::Prefetch(uint32_t address, uint64_t tick) const {
  if (tick - Tick > kWheelDrains) return;  // rare: long flows
  const Table& table = Wheel[tick % kWheelDrains];
  if (!table.Slots.empty()) CachePrefetch(&table.Slots[Home(address, table.Slots.size())]);
}

std::vector<SpreadEnds::End> SpreadEnds::Pass() {
  ++Tick;
  Table due = std::exchange(Wheel[Tick % kWheelDrains], Table{});
  // The slot just emptied stands for Drain Tick + kWheelDrains now.
  const auto next = Later.find(Tick + kWheelDrains);
  if (next != Later.end()) {
    Wheel[Tick % kWheelDrains] = std::move(next->second);
    Later.erase(next);
  }
  Total -= due.Count;
  return std::move(due.Slots);
}

void SpreadEnds::Renumber(std::span<const uint32_t> places) {
  const auto renumber = [places](Table& table) {
    for (End& end : table.Slots) {
      if (end.Host != kFree) end.Host = places[end.Host];
    }
  };
  for (Table& table : Wheel) renumber(table);
  for (auto& [tick, table] : Later) renumber(table);
}

}  // namespace flowkeeper
