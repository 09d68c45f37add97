// Credits flows to hosts as they arrive (IPv6 through the device lookup) and spreads their speeds over their durations.
#include "service/flow/flow_fold.h"

#include <algorithm>

#include "common/counts.h"
#include "service/traffic/prefetch.h"

namespace flowkeeper {
namespace {

// Small batches: a rendering waits for the whole batch.
constexpr size_t kBatch = 32;

bool LinkLocal(const Ipv6Address& address) { return address[0] == 0xFE && (address[1] & 0xC0) == 0x80; }

// Drains to spread a flow over: its duration in whole seconds, rounded.
int64_t SpreadSeconds(const FlowRecord& flow) {
  if (!flow.DurationMs) return 1;
  return std::clamp<int64_t>(*flow.DurationMs / 1000 + (*flow.DurationMs % 1000 >= 500 ? 1 : 0), 1,
                             FlowFold::kMaxSpreadSeconds);
}

}  // namespace

TrafficRow AttributeFlow(const NetworkSet& monitored, const FlowRecord& flow) {
  TrafficRow row{flow.Source, flow.Destination, flow.Bytes};
  if (flow.HasPostNatSource && !monitored.Contains(row.Source)) row.Source = flow.PostNatSource;
  if (flow.HasPostNatDestination && !monitored.Contains(row.Destination)) row.Destination = flow.PostNatDestination;
  return row;
}

FlowFold::FlowFold(NetworkSet monitored, DeviceLookup* devices, FlowObserver* observer)
    : Monitored(std::move(monitored)), Devices(devices), Observer(observer) {}

FoldResult FlowFold::Add(std::span<const FlowRecord> flows, SteadyTime now) {
  FoldResult result;
  Credits.clear();
  Observed.clear();
  int64_t unattributed_bytes = 0;
  uint64_t unattributed_records = 0;
  UnknownEnds.clear();
  for (const FlowRecord& flow : flows) {
    if (!flow.Ipv6) {
      AttributeIpv4(flow);
      continue;
    }
    if (Devices == nullptr) continue;
    const Ipv6Owner owner = AttributeIpv6(flow);
    if (owner == Ipv6Owner::Credited) continue;
    if (owner == Ipv6Owner::Unknown && Waiting.size() < kMaxWaiting) {
      Waiting.push_back({flow, now});
      UnknownEnds.push_back(flow.Source6);
      UnknownEnds.push_back(flow.Destination6);
      continue;
    }
    if (owner == Ipv6Owner::Unknown) ++result.WaitingFull;
    unattributed_bytes = common::AddSaturating(unattributed_bytes, flow.Bytes);
    ++unattributed_records;
  }
  if (!UnknownEnds.empty()) Devices->AddressUnknown(UnknownEnds);
  Commit(result, unattributed_bytes, unattributed_records);
  return result;
}

FoldResult FlowFold::Revisit(SteadyTime now) {
  FoldResult result;
  if (Waiting.empty() || now - LastRevisit < std::chrono::seconds(1)) return result;
  LastRevisit = now;
  Credits.clear();
  Observed.clear();
  int64_t unattributed_bytes = 0;
  uint64_t unattributed_records = 0;
  std::deque<WaitingFlow> still;
  for (const WaitingFlow& waiting : Waiting) {
    const Ipv6Owner owner = AttributeIpv6(waiting.Flow);
    if (owner == Ipv6Owner::Credited) continue;
    if (owner == Ipv6Owner::Unknown && now - waiting.Since < kOwnerWait) {
      still.push_back(waiting);
      continue;
    }
    unattributed_bytes = common::AddSaturating(unattributed_bytes, waiting.Flow.Bytes);
    ++unattributed_records;
  }
  Waiting.swap(still);
  if (!Waiting.empty()) Devices->AddressUnknown({});
  Commit(result, unattributed_bytes, unattributed_records);
  return result;
}

void FlowFold::AttributeIpv4(const FlowRecord& flow) {
  const TrafficRow row = AttributeFlow(Monitored, flow);
  const std::optional<CreditedHost> host = Monitored.Credit(row.Source, row.Destination);
  if (!host) return;
  CreditOne(host->Address, host->Sent, flow, false);
  if (Observer == nullptr) return;
  Observed.back().Remote = host->Sent ? row.Destination : row.Source;
}

FlowFold::Ipv6Owner FlowFold::AttributeIpv6(const FlowRecord& flow) {
  if (LinkLocal(flow.Source6) || LinkLocal(flow.Destination6)) return Ipv6Owner::Never;
  // An end is monitored when its device is known and owned by a monitored host.
  const auto end = [this](const Ipv6Address& address) {
    const std::optional<uint32_t> owner = Devices->OwnerOf(address);
    return RowEnd{owner.value_or(0), owner && Monitored.Contains(*owner)};
  };
  const RowEnd source = end(flow.Source6);
  const RowEnd destination = end(flow.Destination6);
  if (!source.Monitored && !destination.Monitored) return Ipv6Owner::Unknown;
  const std::optional<CreditedHost> host = Monitored.Credit(source, destination);
  if (!host) return Ipv6Owner::Credited;  // nothing to count, as for IPv4
  CreditOne(host->Address, host->Sent, flow, true);
  if (Observer != nullptr) Observed.back().Remote6 = host->Sent ? flow.Destination6 : flow.Source6;
  return Ipv6Owner::Credited;
}

void FlowFold::CreditOne(uint32_t host, bool sent, const FlowRecord& flow, bool remote_ipv6) {
  Credits.push_back({host, sent, flow.Bytes, SpreadSeconds(flow)});
  if (Observer == nullptr) return;
  CreditedFlow& observed = Observed.emplace_back();
  observed.Host = host;
  observed.HostSent = sent;
  observed.RemoteIsIpv6 = remote_ipv6;
  observed.Protocol = flow.Protocol;
  observed.LocalPort = sent ? flow.SourcePort : flow.DestinationPort;
  observed.RemotePort = sent ? flow.DestinationPort : flow.SourcePort;
  observed.Bytes = flow.Bytes;
}

void FlowFold::Commit(FoldResult& result, int64_t unattributed_bytes, uint64_t unattributed_records) {
  {
    common::MutexLock lock(Mutex);
    // In small groups: the group's index slots, then its hosts and their
    // spread-end keys, are fetched into cache before any is touched, so that
    // many hosts do not wait for memory one after another.
    for (size_t start = 0; start < Credits.size(); start += kBatch) {
      const std::span<const Credit> group =
          std::span<const Credit>(Credits).subspan(start, std::min(kBatch, Credits.size() - start));
      for (const Credit& credit : group) Index.Prefetch(credit.Host);
      for (const Credit& credit : group) {
        const int index = Index.Find(credit.Host);
        if (index < 0) continue;
        CachePrefetch(&Hosts[static_cast<size_t>(index)]);
        Ends.Prefetch(static_cast<uint32_t>(index), Ends.Now() + static_cast<uint64_t>(credit.Seconds));
      }
      for (const Credit& credit : group) Merge(credit, result);
    }
    Totals.Ipv6UnattributedBytes = common::AddSaturating(Totals.Ipv6UnattributedBytes, unattributed_bytes);
    Totals.Ipv6UnattributedRecords += unattributed_records;
    Totals.Ipv6Waiting = Waiting.size();
    Totals.ShownAtOnce += result.ShownAtOnce;
  }
  if (Observer != nullptr && !Observed.empty()) Observer->Credited(Observed);
}

void FlowFold::Merge(const Credit& credit, FoldResult& result) {
  int index = Index.Find(credit.Host);
  if (index == -1) {
    index = static_cast<int>(Hosts.size());
    Hosts.emplace_back().IP = credit.Host;
    Index.Insert(credit.Host, index);
  }
  HostFlows& host = Hosts[static_cast<size_t>(index)];
  host.Counted = true;
  Direction& direction = credit.Sent ? host.Sent : host.Received;
  direction.Total = common::AddSaturating(direction.Total, credit.Bytes);
  const int64_t rate = credit.Bytes / credit.Seconds;
  if (rate == 0) {
    direction.Now = common::AddSaturating(direction.Now, credit.Bytes);
    return;
  }
  const uint64_t tick = Ends.Now() + static_cast<uint64_t>(credit.Seconds);
  SpreadEnds::End* end = Ends.Find(static_cast<uint32_t>(index), tick);
  if (end == nullptr) {
    if (Ends.Count() >= kMaxSpreadEnds || host.EndsHeld >= kMaxEndsPerHost) {
      ++result.ShownAtOnce;
      direction.Now = common::AddSaturating(direction.Now, credit.Bytes);
      return;
    }
    end = &Ends.Add(static_cast<uint32_t>(index), tick);
    ++host.EndsHeld;
  }
  int64_t& ending = credit.Sent ? end->SentRate : end->RecvRate;
  ending = common::AddSaturating(ending, rate);
  direction.Rate = common::AddSaturating(direction.Rate, rate);
  direction.Now = common::AddSaturating(direction.Now, credit.Bytes % credit.Seconds);
}

void FlowFold::Drain(TSniff& sniff) {
  Drained.clear();
  {
    common::MutexLock lock(Mutex);
    size_t idle = 0;
    for (HostFlows& host : Hosts) {
      const int64_t sent_speed = common::AddSaturating(host.Sent.Now, host.Sent.Rate);
      const int64_t received_speed = common::AddSaturating(host.Received.Now, host.Received.Rate);
      if (host.Counted || sent_speed != 0 || received_speed != 0) {
        Drained.push_back(
            {host.IP, host.Counted, host.Sent.Total, host.Received.Total, sent_speed, received_speed});
        host.IdleDrains = 0;
      } else if (host.EndsHeld == 0 && ++host.IdleDrains >= kForgetAfter) {
        ++idle;
      }
      host.Counted = false;
      host.Sent.Total = host.Sent.Now = host.Received.Total = host.Received.Now = 0;
    }
    const SpreadEnds::Due due = Ends.Pass();
    for (size_t i = 0; i < due.Hosts.size(); ++i) {
      if (due.Hosts[i] == SpreadEnds::kFree) continue;
      HostFlows& host = Hosts[due.Hosts[i]];
      // A rate held at the top of the range cannot be taken apart exactly; it never goes below 0.
      host.Sent.Rate = std::max<int64_t>(0, host.Sent.Rate - due.Ends[i].SentRate);
      host.Received.Rate = std::max<int64_t>(0, host.Received.Rate - due.Ends[i].RecvRate);
      --host.EndsHeld;
    }
    if (idle * 2 > Hosts.size()) Forget();
  }
  for (size_t start = 0; start < Drained.size(); start += kBatch) {
    sniff.AddHostCredits(std::span<const HostCredit>(Drained).subspan(start, std::min(kBatch, Drained.size() - start)));
  }
}

void FlowFold::Forget() {
  // Forgotten hosts hold no ends; the others' ends follow them to their new places.
  std::vector<uint32_t> places(Hosts.size(), SpreadEnds::kFree);
  uint32_t kept = 0;
  for (size_t i = 0; i < Hosts.size(); ++i) {
    if (Hosts[i].IdleDrains < kForgetAfter) places[i] = kept++;
  }
  std::erase_if(Hosts, [](const HostFlows& host) { return host.IdleDrains >= kForgetAfter; });
  Ends.Renumber(places);
  Index.Clear();
  for (size_t i = 0; i < Hosts.size(); ++i) Index.Insert(Hosts[i].IP, static_cast<int>(i));
}

FoldCounters FlowFold::Counters() const {
  common::MutexLock lock(Mutex);
  return Totals;
}

}  // namespace flowkeeper
