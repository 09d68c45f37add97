// Which device (MAC address) owns an IPv6 address and which monitored IPv4 host that device is.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "service/flow/device_lookup.h"
#include "service/naming/aged_map.h"
#include "service/naming/device_listing.h"
#include "service/naming/host_devices.h"

namespace flowkeeper {

struct AddressBytesHash {
  template <size_t N>
  size_t operator()(const std::array<uint8_t, N>& bytes) const {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
  }
};

// The router's device tables for the flow fold: IPv6 address -> MAC address
// (from the IPv6 neighbours; an address lives kLifetime after it was last
// listed, at most kMaxAddresses, the least recently listed make room) and
// MAC address -> monitored IPv4 address (from the DHCP leases, then the ARP
// entries; each list is replaced whole when its query succeeds). OwnerOf
// remembers for kLifetime which addresses it credited to which host.
//
// Thread safety: every public method may be called from any thread. `Lock`
// guards the tables; the monitored test and the refresh hook are called
// without it. Lifetime: shared by the service module and the host-name
// table's refresh threads.
class DeviceTable final : public DeviceLookup {
 public:
  static constexpr size_t kMaxAddresses = 65536;
  static constexpr std::chrono::hours kLifetime{24};
  static constexpr std::chrono::seconds kRefreshSpacing{10};
  // Early refreshes asked for an address that stays unknown (the router's
  // own, say), within kLifetime of its last ask.
  static constexpr uint8_t kAsksPerAddress = 3;
  static constexpr size_t kMaxPendingAddresses = 1024;

  // True for an IPv4 address in the monitored networks. Called on the
  // thread that reads a listing, never under the table's lock.
  using Monitored = std::function<bool(uint32_t)>;
  // Starts an early refresh of the router's tables; may throw.
  using RefreshHook = std::function<void()>;

  DeviceTable(Monitored monitored, RefreshHook refresh, const common::Clock& clock);

  // The IPv6 neighbours listed now: each entry is seen at this moment.
  void ReadNeighbours(std::span<const NeighbourEntry> entries) EXCLUDES(Lock);
  // Replace the MAC -> IPv4 pairs of the leases / of the ARP entries; pairs
  // whose address is not monitored are left out.
  void ReplaceLeases(std::span<const Ipv4Entry> entries) EXCLUDES(Lock);
  void ReplaceArp(std::span<const Ipv4Entry> entries) EXCLUDES(Lock);

  std::optional<uint32_t> OwnerOf(const Ipv6Address& address) override EXCLUDES(Lock);
  // Calls the refresh hook for the `addresses` that have asked fewer than
  // kAsksPerAddress times, and for those held back before: at once when
  // kRefreshSpacing has passed since it last did, else at a later call
  // (the fold calls again each second while flows wait). A failing hook is logged.
  void AddressUnknown(std::span<const Ipv6Address> addresses) override EXCLUDES(Lock);

  // Every monitored host that has a MAC address or credited IPv6 addresses.
  HostDevices Devices() const EXCLUDES(Lock);

 private:
  using Time = std::chrono::steady_clock::time_point;
  using Owners = std::unordered_map<MacAddress, uint32_t, AddressBytesHash>;

  std::vector<Ipv4Entry> MonitoredOnly(std::span<const Ipv4Entry> entries) const;
  void RebuildOwners() REQUIRES(Lock);

  const Monitored IsMonitored;
  const RefreshHook Refresh;
  const common::Clock& Clock;
  mutable common::Mutex Lock;
  AgedMap<Ipv6Address, MacAddress, AddressBytesHash> Neighbours GUARDED_BY(Lock){kMaxAddresses};
  AgedMap<Ipv6Address, uint32_t, AddressBytesHash> Credited GUARDED_BY(Lock){kMaxAddresses};
  std::vector<Ipv4Entry> Leases GUARDED_BY(Lock);
  std::vector<Ipv4Entry> Arp GUARDED_BY(Lock);
  Owners OwnerByMac GUARDED_BY(Lock);  // leases first, then ARP entries; the first pair of a MAC wins
  std::optional<Time> LastRefreshAsked GUARDED_BY(Lock);
  AgedMap<Ipv6Address, uint8_t, AddressBytesHash> Asks GUARDED_BY(Lock){kMaxAddresses};  // early refreshes asked
  std::unordered_set<Ipv6Address, AddressBytesHash> Pending GUARDED_BY(Lock);  // held back by the spacing
};

}  // namespace flowkeeper
