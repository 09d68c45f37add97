// Folding flows into per-host credits as they arrive: totals at once, speeds spread over each flow's duration.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "service/flow/device_lookup.h"
#include "service/flow/flow_observer.h"
#include "service/flow/flow_record.h"
#include "service/flow/spread_ends.h"
#include "service/traffic/host_index.h"
#include "service/traffic/network_set.h"
#include "service/traffic/sniff.h"

namespace flowkeeper {

using SteadyTime = std::chrono::steady_clock::time_point;

// The accounting row an IPv4 flow stands for: the source is the flow's
// source when `monitored` contains it, else its post-NAT source when
// exported; the destination likewise, else its post-NAT destination. So a
// download that the router reports towards its public address, with the LAN
// host only as post-NAT destination, is credited to the LAN host.
TrafficRow AttributeFlow(const NetworkSet& monitored, const FlowRecord& flow);

// The fold's own figures since it was made.
struct FoldCounters {
  int64_t Ipv6UnattributedBytes = 0;     // IPv6 bytes credited to no host (see FlowFold)
  uint64_t Ipv6UnattributedRecords = 0;
  uint64_t Ipv6Waiting = 0;              // IPv6 flows waiting for their device now
  uint64_t ShownAtOnce = 0;              // flows not spread: the spreading's memory was full
};

// What one Add or Revisit did, for the collector's log.
struct FoldResult {
  uint64_t ShownAtOnce = 0;    // flows whose speeds were not spread (memory full)
  uint64_t WaitingFull = 0;    // IPv6 flows counted unattributed at once: too many already wait
};

// Credits flows to the monitored hosts as they arrive, merged per host, and
// hands the table each second what its hosts sent and received.
//
// An IPv4 flow counts as TSniff::AddTraffic counts AttributeFlow's row, by
// the one rule NetworkSet::Credit. An IPv6 flow, given a DeviceLookup,
// counts by the same rule for the monitored hosts that OwnerOf names for
// its source and destination; when neither is known, AddressUnknown is
// called with its ends and the flow waits (at most kMaxWaiting) up to
// kOwnerWait for the tables; a flow still unknown then, or with a link-local
// end, counts in FoldCounters as unattributed. Without a lookup IPv6 flows
// are left out (the decoder counts them apart). Every credited
// flow is passed to the FlowObserver, if any, in batches.
//
// Totals take a flow's bytes at the next Drain. Speeds take them spread
// evenly over as many Drains as the flow lasted in whole seconds (at least
// one, at most kMaxSpreadSeconds; at once without a duration), the
// remainder of the division in the first. What is still to be spread is
// kept per host as a rate, and in SpreadEnds what it loses after each
// coming Drain, merged per host and Drain; at most kMaxSpreadEnds such ends
// in all and kMaxEndsPerHost per host, beyond which a flow shows at once and
// is counted.
//
// Threads: Add and Revisit run on the collector thread only (they alone use
// the lookup, the observer, Waiting and the scratch buffers); Drain on the
// tick thread; Counters on any. Mutex guards Hosts, Index, Ends and Totals.
class FlowFold {
 public:
  static constexpr std::chrono::seconds kOwnerWait{30};
  static constexpr size_t kMaxWaiting = 65536;
  static constexpr size_t kMaxSpreadEnds = size_t{1} << 20;
  static constexpr size_t kMaxEndsPerHost = 4096;
  static constexpr int64_t kMaxSpreadSeconds = 86400;
  // A host idle this many Drains is dropped from the fold (not from the table).
  static constexpr uint32_t kForgetAfter = 60;

  // `devices` and `observer` may be null and must outlive the fold.
  explicit FlowFold(NetworkSet monitored, DeviceLookup* devices = nullptr, FlowObserver* observer = nullptr);
  FlowFold(const FlowFold&) = delete;
  FlowFold& operator=(const FlowFold&) = delete;

  // Set before the collector starts (the fold holds no lock for them).
  void SetDeviceLookup(DeviceLookup* devices) { Devices = devices; }
  void SetObserver(FlowObserver* observer) { Observer = observer; }
  // True when IPv6 flows are credited to devices, not left out. Collector thread.
  bool CreditsIpv6() const { return Devices != nullptr; }

  // Credits `flows`, received at `now`. Collector thread.
  FoldResult Add(std::span<const FlowRecord> flows, SteadyTime now) EXCLUDES(Mutex);
  // Looks again for the owners of the waiting IPv6 flows, at most once a
  // second, and counts those waiting kOwnerWait as unattributed. Collector thread.
  FoldResult Revisit(SteadyTime now) EXCLUDES(Mutex);
  // Adds to `sniff` the totals credited since the last Drain and this
  // second's share of the speeds (TSniff::AddHostCredits, in small batches).
  // Tick thread, between the table's ResetDeltas and PushAverages.
  void Drain(TSniff& sniff) EXCLUDES(Mutex);

  FoldCounters Counters() const EXCLUDES(Mutex);

 private:
  // One host's share of one flow, found without the lock.
  struct Credit {
    uint32_t Host;
    bool Sent;
    int64_t Bytes;
    int64_t Seconds;  // how many Drains the speeds spread it over
  };
  struct Direction {
    int64_t Total = 0;  // for the totals at the next Drain
    int64_t Now = 0;    // for the speeds at the next Drain only
    int64_t Rate = 0;   // for the speeds at each Drain until its ends
  };
  // One cache line, so that merging a flow touches one line of the host.
  struct alignas(64) HostFlows {
    uint32_t IP = 0;
    uint32_t IdleDrains = 0;   // Drains in a row with nothing to hand over and nothing to spread
    uint32_t EndsHeld = 0;     // its ends in Ends
    bool Counted = false;
    Direction Sent, Received;
  };
  struct WaitingFlow {
    FlowRecord Flow;
    SteadyTime Since;
  };
  enum class Ipv6Owner { Credited, Unknown, Never };

  void AttributeIpv4(const FlowRecord& flow);
  Ipv6Owner AttributeIpv6(const FlowRecord& flow);
  void CreditOne(uint32_t host, bool sent, const FlowRecord& flow, bool remote_ipv6);
  // Merges Credits and the unattributed figures, then tells the observer.
  void Commit(FoldResult& result, int64_t unattributed_bytes, uint64_t unattributed_records) EXCLUDES(Mutex);
  void Merge(const Credit& credit, FoldResult& result) REQUIRES(Mutex);
  // Drops the hosts idle for kForgetAfter Drains. REQUIRES: Mutex held.
  void Forget() REQUIRES(Mutex);

  const NetworkSet Monitored;
  DeviceLookup* Devices;                // collector thread
  FlowObserver* Observer;               // collector thread
  std::deque<WaitingFlow> Waiting;      // collector thread
  SteadyTime LastRevisit{};             // collector thread
  std::vector<Credit> Credits;          // collector thread, scratch
  std::vector<CreditedFlow> Observed;   // collector thread, scratch
  std::vector<Ipv6Address> UnknownEnds; // collector thread, scratch
  std::vector<HostCredit> Drained;      // tick thread, scratch

  mutable common::Mutex Mutex;
  // Kept across Drains (a busy host is found, not made, each time) until idle.
  std::vector<HostFlows> Hosts GUARDED_BY(Mutex);
  HostIndex Index GUARDED_BY(Mutex);  // address to its place in Hosts
  SpreadEnds Ends GUARDED_BY(Mutex);  // also counts the Drains
  FoldCounters Totals GUARDED_BY(Mutex);
};

}  // namespace flowkeeper
