// The device table: IPv6 address -> MAC address -> monitored IPv4 host, with ages and caps.
#include "service/naming/device_table.h"

#include "service/log.h"

namespace flowkeeper {
namespace {

bool IsLinkLocal(const Ipv6Address& address) { return address[0] == 0xfe && (address[1] & 0xc0) == 0x80; }

}  // namespace

DeviceTable::DeviceTable(Monitored monitored, RefreshHook refresh, const common::Clock& clock)
    : IsMonitored(std::move(monitored)), Refresh(std::move(refresh)), Clock(clock) {}

void DeviceTable::ReadNeighbours(std::span<const NeighbourEntry> entries) {
  const Time now = Clock.SteadyNow();
  common::MutexLock guard(Lock);
  for (const NeighbourEntry& entry : entries) {
    if (!IsLinkLocal(entry.Address)) Neighbours.Touch(entry.Address, entry.Mac, now);
  }
  Neighbours.Expire(now - kLifetime);
}

std::vector<Ipv4Entry> DeviceTable::MonitoredOnly(std::span<const Ipv4Entry> entries) const {
  std::vector<Ipv4Entry> kept;
  for (const Ipv4Entry& entry : entries) {
    if (IsMonitored(entry.Address)) kept.push_back(entry);
  }
  return kept;
}

void DeviceTable::ReplaceLeases(std::span<const Ipv4Entry> entries) {
  std::vector<Ipv4Entry> kept = MonitoredOnly(entries);
  common::MutexLock guard(Lock);
  Leases.swap(kept);
  RebuildOwners();
}

void DeviceTable::ReplaceArp(std::span<const Ipv4Entry> entries) {
  std::vector<Ipv4Entry> kept = MonitoredOnly(entries);
  common::MutexLock guard(Lock);
  Arp.swap(kept);
  RebuildOwners();
}

void DeviceTable::RebuildOwners() {
  OwnerByMac.clear();
  for (const std::vector<Ipv4Entry>* list : {&Leases, &Arp}) {
    for (const Ipv4Entry& entry : *list) OwnerByMac.emplace(entry.Mac, entry.Address);
  }
}

std::optional<uint32_t> DeviceTable::OwnerOf(const Ipv6Address& address) {
  if (IsLinkLocal(address)) return std::nullopt;
  const Time now = Clock.SteadyNow();
  common::MutexLock guard(Lock);
  Neighbours.Expire(now - kLifetime);
  const auto* neighbour = Neighbours.Find(address);
  if (neighbour == nullptr) return std::nullopt;
  const auto owner = OwnerByMac.find(neighbour->Data);
  if (owner == OwnerByMac.end()) return std::nullopt;
  Credited.Touch(address, owner->second, now);
  Credited.Expire(now - kLifetime);
  return owner->second;
}

void DeviceTable::AddressUnknown(std::span<const Ipv6Address> addresses) {
  const Time now = Clock.SteadyNow();
  {
    common::MutexLock guard(Lock);
    Asks.Expire(now - kLifetime);
    for (const Ipv6Address& address : addresses) {
      const auto* asked = Asks.Find(address);
      if ((asked == nullptr || asked->Data < kAsksPerAddress) && Pending.size() < kMaxPendingAddresses) {
        Pending.insert(address);
      }
    }
    if (Pending.empty() || (LastRefreshAsked && now - *LastRefreshAsked < kRefreshSpacing)) return;
    LastRefreshAsked = now;
    for (const Ipv6Address& address : Pending) {
      const auto* asked = Asks.Find(address);
      Asks.Touch(address, static_cast<uint8_t>(asked == nullptr ? 1 : asked->Data + 1), now);
    }
    Pending.clear();
  }
  try {
    Refresh();
  } catch (const std::exception& error) {
    LogError(std::string("Cannot start an early refresh of the router's device tables: ") + error.what());
  }
}

HostDevices DeviceTable::Devices() const {
  const Time oldest = Clock.SteadyNow() - kLifetime;
  std::vector<Ipv4Entry> macs;
  std::vector<std::pair<uint32_t, Ipv6Address>> credited;
  {
    // Copied under the lock, written as text after it.
    common::MutexLock guard(Lock);
    macs = Leases;
    macs.insert(macs.end(), Arp.begin(), Arp.end());
    for (const auto& entry : Credited.Entries()) {
      if (entry.Touched >= oldest) credited.emplace_back(entry.Data, entry.Id);
    }
  }
  HostDevices devices;
  for (const Ipv4Entry& entry : macs) devices.try_emplace(entry.Address, HostDevice{MacText(entry.Mac), {}});
  for (const auto& [host, address] : credited) devices[host].Ipv6.push_back(Ipv6Text(address));
  return devices;
}

}  // namespace flowkeeper
