// The wheel of spread ends: one hash table per coming Drain, the far ones waiting in a map.
#include "service/flow/spread_ends.h"

#include "service/traffic/prefetch.h"

namespace flowkeeper {
namespace {

constexpr size_t kInitialSlots = 8;

// The first slot of `host` among `size`: the high half of the product of a
// 32-bit Fibonacci hash and the size, so that neighbouring places scatter
// and any size may be used.
size_t Home(uint32_t host, size_t size) {
  return static_cast<size_t>((uint64_t{host * 0x9E3779B1u} * size) >> 32);
}

// The slot holding `host`, or the free slot where it belongs.
// REQUIRES: `hosts` is not empty and has a free slot.
size_t Locate(const std::vector<uint32_t>& hosts, uint32_t host) {
  size_t i = Home(host, hosts.size());
  while (hosts[i] != SpreadEnds::kFree && hosts[i] != host) {
    if (++i == hosts.size()) i = 0;
  }
  return i;
}

}  // namespace

SpreadEnds::SpreadEnds() : Wheel(kWheelDrains) {}

SpreadEnds::Table* SpreadEnds::Existing(uint64_t tick) {
  if (tick - Tick <= kWheelDrains) return &Wheel[tick % kWheelDrains];
  const auto found = Later.find(tick);
  return found == Later.end() ? nullptr : &found->second;
}

SpreadEnds::End* SpreadEnds::Find(uint32_t host, uint64_t tick) {
  Table* table = Existing(tick);
  if (table == nullptr || table->Count == 0) return nullptr;
  const size_t slot = Locate(table->Hosts, host);
  return table->Hosts[slot] == kFree ? nullptr : &table->Ends[slot];
}

SpreadEnds::End& SpreadEnds::Add(uint32_t host, uint64_t tick) {
  Table& table = tick - Tick <= kWheelDrains ? Wheel[tick % kWheelDrains] : Later[tick];
  if ((table.Count + 1) * 4 > table.Hosts.size() * 3) {
    // Grown by half, not doubled: the slots in use stay at least half of all.
    const size_t size = table.Hosts.empty() ? kInitialSlots : table.Hosts.size() + table.Hosts.size() / 2;
    Table old = std::exchange(table, Table{std::vector<uint32_t>(size, kFree), std::vector<End>(size), table.Count});
    for (size_t i = 0; i < old.Hosts.size(); ++i) {
      if (old.Hosts[i] == kFree) continue;
      const size_t slot = Locate(table.Hosts, old.Hosts[i]);
      table.Hosts[slot] = old.Hosts[i];
      table.Ends[slot] = old.Ends[i];
    }
  }
  const size_t slot = Locate(table.Hosts, host);
  table.Hosts[slot] = host;
  table.Ends[slot] = End{};
  ++table.Count;
  ++Total;
  return table.Ends[slot];
}

void SpreadEnds::Prefetch(uint32_t host, uint64_t tick) const {
  if (tick - Tick > kWheelDrains) return;  // rare: long flows
  const Table& table = Wheel[tick % kWheelDrains];
  if (table.Hosts.empty()) return;
  // Most Ends lie in their first slot or a few after it.
  const size_t home = Home(host, table.Hosts.size());
  CachePrefetch(&table.Hosts[home]);
  CachePrefetch(&table.Ends[home]);
}

SpreadEnds::Due SpreadEnds::Pass() {
  ++Tick;
  Table due = std::exchange(Wheel[Tick % kWheelDrains], Table{});
  // The slot just emptied stands for Drain Tick + kWheelDrains now.
  const auto next = Later.find(Tick + kWheelDrains);
  if (next != Later.end()) {
    Wheel[Tick % kWheelDrains] = std::move(next->second);
    Later.erase(next);
  }
  Total -= due.Count;
  return Due{std::move(due.Hosts), std::move(due.Ends)};
}

void SpreadEnds::Renumber(std::span<const uint32_t> places) {
  // A host's slot follows from its place, so each table is laid out anew.
  const auto renumber = [places](Table& table) {
    std::vector<uint32_t> hosts(table.Hosts.size(), kFree);
    std::vector<End> ends(table.Ends.size());
    for (size_t i = 0; i < table.Hosts.size(); ++i) {
      if (table.Hosts[i] == kFree) continue;
      const uint32_t place = places[table.Hosts[i]];
      const size_t slot = Locate(hosts, place);
      hosts[slot] = place;
      ends[slot] = table.Ends[i];
    }
    table.Hosts = std::move(hosts);
    table.Ends = std::move(ends);
  };
  for (Table& table : Wheel) renumber(table);
  for (auto& [tick, table] : Later) renumber(table);
}

}  // namespace flowkeeper
