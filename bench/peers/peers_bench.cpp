// The per-host peers and services: the sketches' cost per credited flow, their memory per host, a panel's answer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bench/heap_in_use.h"
#include "service/pages/peers_page.h"
#include "service/peers/peer_tracker.h"

namespace flowkeeper {
namespace {

const WallTime kStart = WallTime(std::chrono::seconds(1796983200));
constexpr double kDay = 46371.5;
constexpr uint32_t kFirstHost = 0x0A000000;  // 10.0.0.0/16

// A second of credited flows of `hosts` hosts, shuffled: each flow goes to one of 20 000 remote addresses
// and one of 40 services, both drawn by a Zipf law (s = 1.1), so every host has many peers and a few
// heavy ones; a third of them sent by the host. Every tenth remote is IPv6.
std::vector<CreditedFlow> Flows(int hosts, int count) {
  std::mt19937 random(42);
  const auto zipf = [](int size) {
    std::vector<double> weights;
    for (int rank = 1; rank <= size; ++rank) weights.push_back(1 / std::pow(rank, 1.1));
    return std::discrete_distribution<int>(weights.begin(), weights.end());
  };
  auto remote = zipf(20000);
  auto service = zipf(40);
  std::vector<CreditedFlow> flows;
  flows.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    CreditedFlow flow;
    flow.Host = kFirstHost + static_cast<uint32_t>(random() % static_cast<uint32_t>(hosts));
    flow.HostSent = random() % 3 == 0;
    const int peer = remote(random);
    flow.RemoteIsIpv6 = peer % 10 == 0;
    flow.Remote = 0xCB000000 + static_cast<uint32_t>(peer);
    flow.Remote6 = {0x2a, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(peer >> 8),
                    static_cast<uint8_t>(peer)};
    flow.Protocol = random() % 4 == 0 ? 17 : 6;
    flow.LocalPort = static_cast<uint16_t>(32768 + random() % 28000);
    flow.RemotePort = static_cast<uint16_t>(1 + service(random) * 37);
    flow.Bytes = 40 + static_cast<int64_t>(random() % 1500000);
    flows.push_back(flow);
  }
  return flows;
}

// Items are credited flows, in batches of 1000. A hard case: every host's lists are full and a new peer
// often takes the smallest entry.
void BM_Credited(benchmark::State& state) {
  const int hosts = static_cast<int>(state.range(0));
  const std::vector<CreditedFlow> flows = Flows(hosts, 1000000);
  PeerTracker tracker(kStart, kDay, static_cast<std::size_t>(hosts));
  int64_t items = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < flows.size(); at += 1000) {
      tracker.Credited(std::span(flows).subspan(at, std::min<std::size_t>(1000, flows.size() - at)));
    }
    items += static_cast<int64_t>(flows.size());
  }
  state.SetItemsProcessed(items);
}
BENCHMARK(BM_Credited)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The workload of flow_bench's BM_DecodeFoldAndSpread, as the fold credits it: per host and second an
// upload and a download with one of 250 outside addresses, shuffled. Compare with that benchmark's time
// per record.
void BM_CreditedLan(benchmark::State& state) {
  const int hosts = static_cast<int>(state.range(0));
  std::mt19937 random(42);
  std::vector<CreditedFlow> flows;
  for (uint32_t i = 0; i < static_cast<uint32_t>(hosts); ++i) {
    const uint32_t outside = 0xCB007100 + static_cast<uint32_t>(random() % 250) + 1;
    const auto port = static_cast<uint16_t>(32768 + random() % 28000);
    flows.push_back({kFirstHost + i, true, false, outside, {}, 6, port, 443, static_cast<int64_t>(random() % 1000000)});
    flows.push_back({kFirstHost + i, false, false, outside, {}, 6, port, 443, static_cast<int64_t>(random() % 10000000)});
  }
  std::shuffle(flows.begin(), flows.end(), random);
  PeerTracker tracker(kStart, kDay, static_cast<std::size_t>(hosts));
  int64_t items = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < flows.size(); at += 1000) {
      tracker.Credited(std::span(flows).subspan(at, std::min<std::size_t>(1000, flows.size() - at)));
    }
    items += static_cast<int64_t>(flows.size());
  }
  state.SetItemsProcessed(items);
}
BENCHMARK(BM_CreditedLan)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The heap a tracker holds per tracked host once every host has full lists in every slice of the last
// 100 s (index and allocator overhead included), as malloc counts it.
void BM_MemoryPerHost(benchmark::State& state) {
  const int hosts = static_cast<int>(state.range(0));
  const std::vector<CreditedFlow> flows = Flows(hosts, 3000000);
  const std::size_t part = flows.size() / PeerTracker::kSlices;
  double per_host = 0;
  for (auto _ : state) {
    const std::size_t before = HeapInUse();
    auto tracker = std::make_unique<PeerTracker>(kStart, kDay, static_cast<std::size_t>(hosts));
    for (std::size_t slice = 0; slice < PeerTracker::kSlices; ++slice) {
      tracker->Tick(kStart + PeerTracker::kSliceLength * static_cast<int64_t>(slice), kDay);
      tracker->Credited(std::span(flows).subspan(slice * part, part));
    }
    per_host = static_cast<double>(HeapInUse() - before) / static_cast<double>(tracker->TrackedHosts());
    benchmark::DoNotOptimize(tracker);
  }
  state.counters["bytes_per_host"] = per_host;
}
BENCHMARK(BM_MemoryPerHost)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond);

// The poll tick's share: moving the last 100 s on (a host's old slices are cleared at its next flow).
void BM_Tick(benchmark::State& state) {
  const int hosts = static_cast<int>(state.range(0));
  PeerTracker tracker(kStart, kDay, static_cast<std::size_t>(hosts));
  tracker.Credited(Flows(hosts, 3000000));
  WallTime now = kStart;
  for (auto _ : state) {
    now += std::chrono::seconds(1);
    tracker.Tick(now, kDay);
  }
}
BENCHMARK(BM_Tick)->Arg(4096)->Unit(benchmark::kMicrosecond);

// One panel's answer: "/api/peers" for a host with full lists.
void BM_PeersAnswer(benchmark::State& state) {
  PeerTracker tracker(kStart, kDay);
  tracker.Credited(Flows(1, 100000));
  const auto monitored = [](uint32_t) { return true; };
  for (auto _ : state) {
    JsonAnswer answer = AnswerPeers(tracker, "/api/peers?address=10.0.0.0&window=today", monitored);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_PeersAnswer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace flowkeeper

BENCHMARK_MAIN();
