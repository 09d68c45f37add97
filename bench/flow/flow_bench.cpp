// Decoding RouterOS-template IPFIX datagrams and folding their flows into the host table, on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/heap_in_use.h"
#include "service/flow/flow_decoder.h"
#include "service/flow/flow_fold.h"
#include "service/flow/spread_ends.h"
#include "service/peers/peer_tracker.h"
#include "service/traffic/sniff.h"
#include "tools/routersim/flow_encoder.h"

namespace flowkeeper {
namespace {

// One second of a LAN of `hosts` hosts (10.0.0.0/16) as IPFIX datagrams with
// RouterOS's template: an upload and a NAT'd download of 60 s per host, shuffled.
std::vector<std::vector<uint8_t>> Datagrams(int hosts) {
  std::vector<routersim::SimFlow> flows;
  std::mt19937 random(42);
  for (uint32_t i = 0; i < static_cast<uint32_t>(hosts); ++i) {
    const uint32_t host = 0x0A000000 + i;
    const uint32_t outside = 0xCB007100 + static_cast<uint32_t>(random() % 250) + 1;
    // Flows of 60 s, as an active timeout of 60 s exports them.
    flows.push_back({host, outside, 0xC6120001, outside, static_cast<uint32_t>(random() % 1000000), 10, 0, 60000});
    flows.push_back({outside, 0xC6120001, outside, host, static_cast<uint32_t>(random() % 10000000), 10, 0, 60000});
  }
  std::shuffle(flows.begin(), flows.end(), random);
  routersim::FlowEncoder encoder(10);
  std::vector<std::vector<uint8_t>> datagrams;
  encoder.Encode(flows, 1000, datagrams);
  return datagrams;
}

// Decodes `datagrams` 32 at a time, as the collector reads them, and folds each batch's flows;
// returns the number of flow records.
int64_t DecodeAndFold(const std::vector<std::vector<uint8_t>>& datagrams, FlowDecoder& decoder, FlowFold& fold,
                      std::vector<FlowRecord>& flows) {
  int64_t records = 0;
  for (size_t start = 0; start < datagrams.size(); start += 32) {
    flows.clear();
    for (size_t i = start; i < std::min(datagrams.size(), start + 32); ++i) {
      decoder.Decode(0x7F000001, datagrams[i], flows);
    }
    fold.Add(flows, SteadyTime{});
    records += static_cast<int64_t>(flows.size());
  }
  return records;
}

// Items are flow records: decode the datagrams 32 at a time and fold each
// batch as the collector does (the flows last 10 s, so their speeds are
// spread), then drain the fold into the table as a tick does.
void BM_DecodeFoldAndSpread(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>> datagrams = Datagrams(static_cast<int>(state.range(0)));
  FlowDecoder decoder{common::SystemClock()};
  TSniff sniff;
  sniff.AddNetwork("10.0.0.0", "255.255.0.0");
  FlowFold fold(sniff.Monitored());
  std::vector<FlowRecord> flows;
  int64_t records = 0;
  for (auto _ : state) {
    records += DecodeAndFold(datagrams, decoder, fold, flows);
    sniff.ResetDeltas();
    fold.Drain(sniff);
    sniff.PushAverages();
  }
  state.SetItemsProcessed(records);
}
BENCHMARK(BM_DecodeFoldAndSpread)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The whole per-record path as the service runs it with peers kept: the collector decodes 32 datagrams
// at a time and folds their flows, the fold spreads their speeds and tells the peer tracker; each
// iteration is one second, ended by the tick's Drain and the tracker's Tick (so the tracker's 10 s
// slices move on), after a minute to settle. Arguments: hosts, and the most hosts whose peers are kept
// (the service keeps PeerTracker::kDefaultHostLimit). Items are flow records.
void BM_FlowPath(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>> datagrams = Datagrams(static_cast<int>(state.range(0)));
  FlowDecoder decoder{common::SystemClock()};
  TSniff sniff;
  sniff.AddNetwork("10.0.0.0", "255.255.0.0");
  WallTime now = WallTime(std::chrono::seconds(1796983200));
  constexpr double kDay = 46371.5;
  PeerTracker peers(now, kDay, static_cast<size_t>(state.range(1)));
  FlowFold fold(sniff.Monitored(), nullptr, &peers);
  std::vector<FlowRecord> flows;
  int64_t records = 0;
  const auto second = [&] {
    records += DecodeAndFold(datagrams, decoder, fold, flows);
    sniff.ResetDeltas();
    fold.Drain(sniff);
    sniff.PushAverages();
    now += std::chrono::seconds(1);
    peers.Tick(now, kDay);
  };
  // Measured once steady: the spread ends of the flows' minute are held, every host has its older slices.
  for (int i = 0; i < 61; ++i) second();
  records = 0;
  for (auto _ : state) second();
  state.SetItemsProcessed(records);
}
BENCHMARK(BM_FlowPath)
    ->Args({1000, PeerTracker::kDefaultHostLimit})
    ->Args({20000, PeerTracker::kDefaultHostLimit})
    ->Args({20000, 20000})
    ->Unit(benchmark::kMillisecond);

void BM_DecodeOnly(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>> datagrams = Datagrams(static_cast<int>(state.range(0)));
  FlowDecoder decoder{common::SystemClock()};
  std::vector<FlowRecord> flows;
  int64_t records = 0;
  for (auto _ : state) {
    flows.clear();
    for (const std::vector<uint8_t>& datagram : datagrams) decoder.Decode(0x7F000001, datagram, flows);
    records += static_cast<int64_t>(flows.size());
  }
  state.SetItemsProcessed(records);
}
BENCHMARK(BM_DecodeOnly)->Arg(20000)->Unit(benchmark::kMillisecond);

// The heap the spread ends take per End held, filled to the fold's cap of 1 048 576 Ends: each host
// with one End on each of the next `range(0)` Drains (60: flows of a one-minute active timeout;
// 4096: the whole wheel; 86400: a day, most of them waiting beyond the wheel). Counter bytes_per_end.
void BM_SpreadEndsMemory(benchmark::State& state) {
  const auto drains = static_cast<uint64_t>(state.range(0));
  constexpr uint64_t kEnds = FlowFold::kMaxSpreadEnds;
  double per_end = 0;
  for (auto _ : state) {
    const size_t before = HeapInUse();
    SpreadEnds ends;
    for (uint64_t i = 0; i < kEnds; ++i) ends.Add(static_cast<uint32_t>(i / drains), 1 + i % drains);
    per_end = static_cast<double>(HeapInUse() - before) / static_cast<double>(ends.Count());
    benchmark::DoNotOptimize(ends.Count());
  }
  state.counters["bytes_per_end"] = per_end;
}
BENCHMARK(BM_SpreadEndsMemory)
    ->Arg(1)
    ->Arg(10)
    ->Arg(60)
    ->Arg(600)
    ->Arg(4096)
    ->Arg(86400)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace flowkeeper

BENCHMARK_MAIN();
