// Per monitored host, its top remote peers and services over the last 100 seconds and today, from the credited flows.
#include "service/peers/peer_tracker.h"

#include <algorithm>
#include <cmath>

#include "service/traffic/prefetch.h"

namespace flowkeeper {
namespace {

int WholeDays(double local_days) { return static_cast<int>(std::floor(local_days)); }

// The wall time of the local midnight that began `local_days`, `now` being the same instant, to the
// second (a day count holds the time of day to some microseconds only).
WallTime MidnightOf(WallTime now, double local_days) {
  const auto since_midnight = std::chrono::seconds(std::llround((local_days - std::floor(local_days)) * 86400.0));
  return std::chrono::floor<std::chrono::seconds>(now) - since_midnight;
}

int64_t SliceOf(WallTime time) {
  return std::chrono::floor<std::chrono::seconds>(time).time_since_epoch() / PeerTracker::kSliceLength;
}

WallTime SliceStart(int64_t slice) { return WallTime(slice * PeerTracker::kSliceLength); }

// The first `limit` entries by Sent + Received bounds, largest first.
template <typename Entry, typename Key = decltype(Entry::Item)>
std::vector<PeerFigures<Key>> Sorted(const std::vector<Entry>& entries, std::size_t limit) {
  std::vector<PeerFigures<Key>> lines;
  for (const Entry& entry : entries) lines.push_back({entry.Item, entry.SentBound(), entry.ReceivedBound(), entry.Error});
  std::stable_sort(lines.begin(), lines.end(), [](const PeerFigures<Key>& a, const PeerFigures<Key>& b) {
    return a.Sent + a.Received > b.Sent + b.Received;
  });
  if (lines.size() > limit) lines.resize(limit);
  return lines;
}

constexpr auto kOlder = static_cast<int64_t>(PeerTracker::kSlices - 1);

std::size_t OlderPlace(int64_t slice) { return static_cast<std::size_t>(slice % kOlder); }

// The slices of `peers` in the window from slice `oldest` on.
// A host's slices, copied to be merged outside the lock.
struct RecentCopy {
  int64_t Newest = 0;
  PeerTracker::Slice Current;
  PeerTracker::OlderSlices Older;
};

// The slices of `recent` in the window from slice `oldest` on.
template <typename Sketch>
std::vector<const Sketch*> InWindow(const RecentCopy& recent, int64_t oldest, Sketch PeerTracker::Slice::*sketch) {
  std::vector<const Sketch*> parts;
  for (int64_t slice = std::max(oldest, recent.Newest - kOlder); slice < recent.Newest; ++slice) {
    parts.push_back(&(recent.Older[OlderPlace(slice)].*sketch));
  }
  if (recent.Newest >= oldest) parts.push_back(&(recent.Current.*sketch));
  return parts;
}

// Asks for the cache lines a flow of the host touches first: its newest slice's number and where each of
// its current sketches starts.
void Prefetch(const PeerTracker::HostPeers& peers) {
  CachePrefetch(&peers.Newest);
  peers.Today.Peers.Prefetch();
  peers.Today.Services.Prefetch();
  peers.Current.Peers.Prefetch();
  peers.Current.Services.Prefetch();
}

}  // namespace

Ipv6Address MappedIpv4(uint32_t address) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, static_cast<uint8_t>(address >> 24),
          static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
}

PeerTracker::PeerTracker(WallTime now, double local_days, std::size_t host_limit)
    : HostLimit(host_limit),
      Started(std::chrono::floor<std::chrono::seconds>(now)),
      LastTick(now),
      CurrentSlice(SliceOf(now)),
      DayStarted(now),
      Day(WholeDays(local_days)) {}

int PeerTracker::Place(uint32_t host) {
  int place = Index.Find(host);
  if (place >= 0 || Hosts.size() >= HostLimit) return place;
  place = static_cast<int>(Hosts.size());
  HostPeers& made = Hosts.emplace_back();
  made.Host = host;
  made.Newest = CurrentSlice;
  Index.Insert(host, place);
  return place;
}

void PeerTracker::MoveOn(HostPeers& peers) {
  if (peers.Newest == CurrentSlice) return;
  // Current becomes an older slice; those between it and the new current one held no flow of the host.
  if (peers.Older == nullptr && CurrentSlice - peers.Newest <= kOlder) peers.Older = std::make_unique<OlderSlices>();
  if (peers.Older != nullptr) {
    OlderSlices& older = *peers.Older;
    if (CurrentSlice - peers.Newest <= kOlder) older[OlderPlace(peers.Newest)] = peers.Current;
    for (int64_t slice = std::max(peers.Newest + 1, CurrentSlice - kOlder); slice < CurrentSlice; ++slice) {
      Slice& emptied = older[OlderPlace(slice)];
      emptied.Peers.Clear();
      emptied.Services.Clear();
    }
  }
  peers.Current.Peers.Clear();
  peers.Current.Services.Clear();
  peers.Newest = CurrentSlice;
}

void PeerTracker::Credited(std::span<const CreditedFlow> flows) {
  common::MutexLock lock(Guard);
  // In small groups: the group's index slots, then its hosts' sketches, are
  // fetched into cache before any is touched, so that many hosts do not wait
  // for memory one after another.
  std::array<int, kGroup> places{};
  for (std::size_t start = 0; start < flows.size(); start += kGroup) {
    const std::span<const CreditedFlow> group = flows.subspan(start, std::min(kGroup, flows.size() - start));
    for (const CreditedFlow& flow : group) Index.Prefetch(flow.Host);
    for (std::size_t i = 0; i < group.size(); ++i) {
      places[i] = Place(group[i].Host);
      if (places[i] >= 0) Prefetch(Hosts[static_cast<std::size_t>(places[i])]);
    }
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (places[i] < 0) {
        ++UntrackedFlows;
        continue;
      }
      const CreditedFlow& flow = group[i];
      HostPeers& peers = Hosts[static_cast<std::size_t>(places[i])];
      MoveOn(peers);
      const Ipv6Address peer = flow.RemoteIsIpv6 ? flow.Remote6 : MappedIpv4(flow.Remote);
      const ServiceKey service = ServiceOf(flow.Protocol, flow.LocalPort, flow.RemotePort);
      const double bytes = static_cast<double>(flow.Bytes);
      const double sent = flow.HostSent ? bytes : 0;
      const double received = flow.HostSent ? 0 : bytes;
      peers.Current.Peers.Add(peer, sent, received);
      peers.Current.Services.Add(service, sent, received);
      peers.Today.Peers.Add(peer, sent, received);
      peers.Today.Services.Add(service, sent, received);
    }
  }
}

template <typename Gone>
void PeerTracker::Drop(Gone gone) {
  std::erase_if(Hosts, gone);
  Index.Clear();
  for (std::size_t place = 0; place < Hosts.size(); ++place) Index.Insert(Hosts[place].Host, static_cast<int>(place));
}

void PeerTracker::Tick(WallTime now, double local_days) {
  common::MutexLock lock(Guard);
  if (now < LastTick) return;
  LastTick = now;
  CurrentSlice = SliceOf(now);
  if (WholeDays(local_days) <= Day) return;
  Day = WholeDays(local_days);
  DayStarted = MidnightOf(now, local_days);
  Drop([oldest = OldestSlice()](const HostPeers& peers) { return peers.Newest < oldest; });
  for (HostPeers& peers : Hosts) {
    peers.Today.Peers.Clear();
    peers.Today.Services.Clear();
  }
}

PeerReport PeerTracker::Report(uint32_t host, PeerWindow window) const {
  // The window's sketches are copied under the lock; merging and sorting run after it.
  Window today;
  RecentCopy recent;
  int64_t oldest = 0;
  PeerReport report;
  {
    common::MutexLock lock(Guard);
    oldest = OldestSlice();
    if (window == PeerWindow::Recent) {
      report.From = std::max(Started, SliceStart(oldest));
      report.To = std::chrono::floor<std::chrono::seconds>(LastTick) + std::chrono::seconds(1);
    } else {
      report.From = DayStarted;
      report.To = LastTick;
    }
    const int place = Index.Find(host);
    if (place < 0) {
      if (Hosts.size() >= HostLimit) {
        report.NotTracked = "the service keeps the peers of at most " + std::to_string(HostLimit) +
                            " hosts, and as many were seen before this one today";
      }
      return report;
    }
    report.Seen = true;
    const HostPeers& peers = Hosts[static_cast<std::size_t>(place)];
    if (window == PeerWindow::Today) {
      today = peers.Today;
    } else {
      recent.Newest = peers.Newest;
      recent.Current = peers.Current;
      if (peers.Older != nullptr) recent.Older = *peers.Older;
    }
  }
  if (window == PeerWindow::Today) {
    report.Peers = Sorted(today.Peers.Entries(), kPeers);
    report.Services = Sorted(today.Services.Entries(), kServices);
  } else {
    report.Peers = Sorted(Merged<Ipv6Address, kRecentPeers>(InWindow(recent, oldest, &Slice::Peers)), kPeers);
    report.Services = Sorted(Merged<ServiceKey, kRecentServices>(InWindow(recent, oldest, &Slice::Services)), kServices);
  }
  return report;
}

std::size_t PeerTracker::TrackedHosts() const {
  common::MutexLock lock(Guard);
  return Hosts.size();
}

uint64_t PeerTracker::Untracked() const {
  common::MutexLock lock(Guard);
  return UntrackedFlows;
}

}  // namespace flowkeeper
