// Per monitored host, its top remote peers and services over the last 100 seconds and today, from the credited flows.
#include "service/peers/peer_tracker.h"

#include <algorithm>
#include <cmath>

namespace flowkeeper {
namespace {

// Below this a decayed byte count is nothing.
constexpr double kNothing = 0.5;

int WholeDays(double local_days) { return static_cast<int>(std::floor(local_days)); }

// The wall time of the local midnight that began `local_days`, `now` being the same instant, to the
// second (a day count holds the time of day to some microseconds only).
WallTime MidnightOf(WallTime now, double local_days) {
  const auto since_midnight = std::chrono::seconds(std::llround((local_days - std::floor(local_days)) * 86400.0));
  return std::chrono::floor<std::chrono::seconds>(now) - since_midnight;
}

template <typename Key, std::size_t Capacity>
std::vector<PeerFigures<Key>> Sorted(const SpaceSaving<Key, Capacity>& sketch) {
  std::vector<PeerFigures<Key>> lines;
  for (const auto& entry : sketch.Entries()) {
    lines.push_back({entry.Item, entry.SentBound(), entry.ReceivedBound(), entry.Error});
  }
  std::stable_sort(lines.begin(), lines.end(), [](const PeerFigures<Key>& a, const PeerFigures<Key>& b) {
    return a.Sent + a.Received > b.Sent + b.Received;
  });
  return lines;
}

}  // namespace

Ipv6Address MappedIpv4(uint32_t address) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, static_cast<uint8_t>(address >> 24),
          static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
}

PeerTracker::PeerTracker(WallTime now, double local_days, std::size_t host_limit)
    : HostLimit(host_limit), LastTick(now), DayStarted(now), Day(WholeDays(local_days)) {}

PeerTracker::HostPeers* PeerTracker::Find(uint32_t host) {
  const auto found = Hosts.find(host);
  if (found != Hosts.end()) return &found->second;
  if (Hosts.size() >= HostLimit) return nullptr;
  return &Hosts[host];
}

void PeerTracker::Credited(std::span<const CreditedFlow> flows) {
  common::MutexLock lock(Guard);
  // Flows come in runs of one host; the map's elements stay where they are while it grows.
  uint32_t last_host = 0;
  HostPeers* last = nullptr;
  for (const CreditedFlow& flow : flows) {
    if (last == nullptr || flow.Host != last_host) {
      last_host = flow.Host;
      last = Find(flow.Host);
      if (last == nullptr) {
        ++UntrackedFlows;
        continue;
      }
    }
    const Ipv6Address peer = flow.RemoteIsIpv6 ? flow.Remote6 : MappedIpv4(flow.Remote);
    const ServiceKey service = ServiceOf(flow.Protocol, flow.LocalPort, flow.RemotePort);
    const double bytes = static_cast<double>(flow.Bytes);
    const double sent = flow.HostSent ? bytes : 0;
    const double received = flow.HostSent ? 0 : bytes;
    for (Window* window : {&last->Recent, &last->Today}) {
      window->Peers.Add(peer, sent, received);
      window->Services.Add(service, sent, received);
    }
  }
}

void PeerTracker::Tick(WallTime now, double local_days) {
  common::MutexLock lock(Guard);
  const double elapsed = std::chrono::duration<double>(now - LastTick).count();
  if (elapsed > 0) {
    const double factor = std::exp(-elapsed / std::chrono::duration<double>(kRecentWindow).count());
    for (auto& [host, peers] : Hosts) {
      peers.Recent.Peers.Scale(factor);
      peers.Recent.Services.Scale(factor);
    }
  }
  LastTick = now;
  if (WholeDays(local_days) <= Day) return;
  Day = WholeDays(local_days);
  DayStarted = MidnightOf(now, local_days);
  std::erase_if(Hosts, [](const auto& item) { return item.second.Recent.Peers.Total() < kNothing; });
  for (auto& [host, peers] : Hosts) {
    peers.Today.Peers.Clear();
    peers.Today.Services.Clear();
  }
}

PeerReport PeerTracker::Report(uint32_t host, PeerWindow window) const {
  Window copy;
  PeerReport report;
  {
    common::MutexLock lock(Guard);
    report.To = LastTick;
    report.From = window == PeerWindow::Recent ? LastTick - kRecentWindow : DayStarted;
    const auto found = Hosts.find(host);
    if (found == Hosts.end()) return report;
    report.Seen = true;
    copy = window == PeerWindow::Recent ? found->second.Recent : found->second.Today;
  }
  report.Peers = Sorted(copy.Peers);
  report.Services = Sorted(copy.Services);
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
