// Per monitored host, its top remote peers and services over the last 100 seconds and today, from the credited flows.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "service/flow/flow_observer.h"
#include "service/peers/service_port.h"
#include "service/peers/space_saving.h"
#include "service/traffic/host_index.h"

namespace flowkeeper {

using WallTime = std::chrono::system_clock::time_point;

enum class PeerWindow { Recent, Today };

// One line of a host's list: a peer (address) or a service, with the bytes
// the host sent to it and received from it, each at most `Error` over the
// truth (see SpaceSaving).
template <typename Key>
struct PeerFigures {
  Key Item{};
  double Sent = 0;
  double Received = 0;
  double Error = 0;
};

// A host's lists over one window, each by Sent + Received, largest first.
struct PeerReport {
  bool Seen = false;  // false: no flow of the host was seen (today), the lists are empty
  // Why the host's peers are not kept (it came when the tracker held its
  // cap of hosts); empty when they are.
  std::string NotTracked;
  WallTime From;  // the window covers the flows credited from From up to To
  WallTime To;
  std::vector<PeerFigures<Ipv6Address>> Peers;  // IPv4 peers as ::ffff:a.b.c.d
  std::vector<PeerFigures<ServiceKey>> Services;
};

// Told of every credited flow (FlowObserver), keeps for each monitored host
// space-saving sketches of its top remote peers and its services
// (ServiceOf). A flow counts in the second the service credits it, the
// second of the latest Tick (the poll tick that also hands the speeds on).
// Windows:
// - Today: the bytes since local midnight (or since the tracker started),
//   one sketch of kPeers peers and one of kServices services; cleared by the
//   first Tick of a new day.
// - Recent, "the last 100 seconds": a ring of kSlices sketches (kRecentPeers
//   peers, kRecentServices services), one per 10 wall-clock seconds
//   (seconds since the epoch divided by 10). The window merges the current
//   slice and the nine before it, so it covers between 91 and 100 whole
//   seconds, as its From and To say: a burst leaves it 100 s after the start
//   of its slice. Merged figures keep the sketch's bound (SpaceSaving).
//   A host's slices move on when it next gets a flow, not at each Tick.
// Memory: a fixed block per host (HostPeers and its OlderSlices, under 8 KB
// with its index slot), for at most `host_limit` hosts; the flows of further
// hosts are counted in Untracked() and otherwise dropped until a new day
// frees room.
// Thread safety: Credited (collector thread), Tick (tick thread) and the
// readers (HTTP threads) may run at once; `Guard` guards all state.
class PeerTracker final : public FlowObserver {
 public:
  static constexpr std::size_t kPeers = 16;
  static constexpr std::size_t kServices = 8;
  static constexpr std::size_t kRecentPeers = 12;
  static constexpr std::size_t kRecentServices = 6;
  static constexpr std::size_t kSlices = 10;
  static constexpr std::chrono::seconds kSliceLength{10};
  static constexpr std::size_t kDefaultHostLimit = 4096;

  struct Window {
    SpaceSaving<Ipv6Address, kPeers> Peers;
    SpaceSaving<ServiceKey, kServices> Services;
  };
  struct Slice {
    SpaceSaving<Ipv6Address, kRecentPeers> Peers;
    SpaceSaving<ServiceKey, kRecentServices> Services;
  };
  using OlderSlices = std::array<Slice, kSlices - 1>;  // slice number n at n % (kSlices - 1)
  // A flow touches Newest, Today and Current, which lie together in the map's
  // node; the older slices, apart, are touched once a slice, when the host's
  // first flow of a new slice moves Current into them. They are made then, so
  // that the older slices of hosts that come together lie together.
  struct HostPeers {
    uint32_t Host = 0;   // the host's address
    int64_t Newest = 0;  // the number of the newest slice that may hold flows: Current's
    Window Today;
    Slice Current;
    std::unique_ptr<OlderSlices> Older;  // Newest - 9 <= n < Newest; null: all empty
  };

  // `now` and `local_days` (common::Clock::NowAsDays) start both windows.
  PeerTracker(WallTime now, double local_days, std::size_t host_limit = kDefaultHostLimit);

  void Credited(std::span<const CreditedFlow> flows) override EXCLUDES(Guard);

  // Called about once a second (the poll tick): the flows from now on count
  // in `now`'s second and slice; when `local_days` is a later date than the
  // previous one, starts a new day (clears today's lists and forgets hosts
  // with nothing in either window). A clock set back changes nothing.
  void Tick(WallTime now, double local_days) EXCLUDES(Guard);

  // The lists of `host` over `window`: at most kPeers peers and kServices
  // services; empty and not Seen when no flow of it was seen (today), with
  // NotTracked set when the host is beyond the cap.
  PeerReport Report(uint32_t host, PeerWindow window) const EXCLUDES(Guard);

  std::size_t TrackedHosts() const EXCLUDES(Guard);
  // Flows dropped because `host_limit` hosts were tracked already.
  uint64_t Untracked() const EXCLUDES(Guard);

 private:
  // Flows whose hosts are fetched into cache together.
  static constexpr std::size_t kGroup = 16;

  // The place in Hosts of `host`'s block, made if there is room (else -1).
  int Place(uint32_t host) REQUIRES(Guard);
  // Moves the host's slices on to CurrentSlice.
  void MoveOn(HostPeers& peers) REQUIRES(Guard);
  // Drops from Hosts those `gone` says, keeping the others' order and Index.
  template <typename Gone>
  void Drop(Gone gone) REQUIRES(Guard);
  // The first slice number of the window that ends in CurrentSlice.
  int64_t OldestSlice() const REQUIRES(Guard) { return CurrentSlice - static_cast<int64_t>(kSlices) + 1; }

  const std::size_t HostLimit;
  const WallTime Started;
  mutable common::Mutex Guard;
  // The hosts' blocks in the order they came, found by address through Index: the
  // blocks lie side by side, and a flow's block is found in one probe of a flat array.
  std::vector<HostPeers> Hosts GUARDED_BY(Guard);
  HostIndex Index GUARDED_BY(Guard);
  uint64_t UntrackedFlows GUARDED_BY(Guard) = 0;
  WallTime LastTick GUARDED_BY(Guard);
  int64_t CurrentSlice GUARDED_BY(Guard);  // LastTick's slice number
  WallTime DayStarted GUARDED_BY(Guard);
  int Day GUARDED_BY(Guard);  // whole local days, as floor(local_days)
};

// The sketches of one host, with room for its index slots and the allocator's headers, stay within 8 KB.
static_assert(sizeof(PeerTracker::HostPeers) + sizeof(PeerTracker::OlderSlices) + 96 <= 8192);

// `address` as an IPv4-mapped IPv6 address (::ffff:a.b.c.d), the peer key of an IPv4 peer.
Ipv6Address MappedIpv4(uint32_t address);

}  // namespace flowkeeper
