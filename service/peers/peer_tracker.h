// Per monitored host, its top remote peers and services over the last 100 seconds and today, from the credited flows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "service/flow/flow_observer.h"
#include "service/peers/service_port.h"
#include "service/peers/space_saving.h"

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
  WallTime From;
  WallTime To;
  std::vector<PeerFigures<Ipv6Address>> Peers;  // IPv4 peers as ::ffff:a.b.c.d
  std::vector<PeerFigures<ServiceKey>> Services;
};

// Told of every credited flow (FlowObserver), keeps for each monitored host
// two space-saving sketches per window: its top kPeers remote peers and its
// top kServices services (ServiceOf). Windows:
// - Today: the bytes since local midnight (or since the tracker started),
//   exact within the sketch's bound; cleared by the first Tick of a new day.
// - Recent, "the last 100 seconds": every byte decays by e^(-age/100 s),
//   applied at each Tick. For traffic at a steady rate the figures are the
//   bytes of the last 100 seconds; a burst counts 63 % after 100 s, 14 %
//   after 200 s. The sketch's bound holds for these decayed figures.
// Memory: a fixed sketch per host and window (sizeof(HostPeers), under 2 KB),
// for at most `host_limit` hosts; the flows of further hosts are counted in
// Untracked() and otherwise dropped until the next day frees room.
// Thread safety: Credited (collector thread), Tick (tick thread) and the
// readers (HTTP threads) may run at once; `Guard` guards all state.
class PeerTracker final : public FlowObserver {
 public:
  static constexpr std::size_t kPeers = 16;
  static constexpr std::size_t kServices = 8;
  static constexpr std::size_t kDefaultHostLimit = 4096;
  static constexpr std::chrono::seconds kRecentWindow{100};

  struct Window {
    SpaceSaving<Ipv6Address, kPeers> Peers;
    SpaceSaving<ServiceKey, kServices> Services;
  };
  struct HostPeers {
    Window Recent;
    Window Today;
  };

  // `now` and `local_days` (common::Clock::NowAsDays) start today's window.
  PeerTracker(WallTime now, double local_days, std::size_t host_limit = kDefaultHostLimit);

  void Credited(std::span<const CreditedFlow> flows) override EXCLUDES(Guard);

  // Called about once a second (the poll tick): decays the recent window by
  // the time since the previous Tick and, when `local_days` is a later date
  // than the previous one, starts a new day (clears today's lists and
  // forgets hosts with nothing left in either window).
  void Tick(WallTime now, double local_days) EXCLUDES(Guard);

  // The lists of `host` over `window`, empty and not Seen when no flow of
  // it was seen (today, or the host is beyond the cap).
  PeerReport Report(uint32_t host, PeerWindow window) const EXCLUDES(Guard);

  std::size_t TrackedHosts() const EXCLUDES(Guard);
  // Flows dropped because `host_limit` hosts were tracked already.
  uint64_t Untracked() const EXCLUDES(Guard);

 private:
  HostPeers* Find(uint32_t host) REQUIRES(Guard);

  const std::size_t HostLimit;
  mutable common::Mutex Guard;
  std::unordered_map<uint32_t, HostPeers> Hosts GUARDED_BY(Guard);
  uint64_t UntrackedFlows GUARDED_BY(Guard) = 0;
  WallTime LastTick GUARDED_BY(Guard);
  WallTime DayStarted GUARDED_BY(Guard);
  int Day GUARDED_BY(Guard);  // whole local days, as floor(local_days)
};

// The sketches of one host, with room for the hash map's node and bucket, stay within 2 KB.
static_assert(sizeof(PeerTracker::HostPeers) + 64 <= 2048);

// `address` as an IPv4-mapped IPv6 address (::ffff:a.b.c.d), the peer key of an IPv4 peer.
Ipv6Address MappedIpv4(uint32_t address);

}  // namespace flowkeeper
