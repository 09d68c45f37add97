// Micro-benchmarks of page assembly and deflate compression of the service's pages.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "service/http/answer.h"
#include "service/http/compress_stream.h"
#include "bench/http/fixed_source.h"
#include "tests/service/pages/served_pages.h"

namespace flowkeeper {
namespace {

// 100 snapshots of 200 hosts, as the service holds after 100 polls.
const FixedPageSource& Source() {
  static const FixedPageSource source(200, 100);
  return source;
}

// 100 snapshots of 5000 hosts, for the machine-readable pages.
const FixedPageSource& LargeSource() {
  static const FixedPageSource source(5000, 100);
  return source;
}

const RouteTable& Routes() {
  static const RouteTable routes = ServedPages(Source());
  return routes;
}

const RouteTable& LargeRoutes() {
  static const RouteTable routes = ServedPages(LargeSource());
  return routes;
}

void BM_AssemblePage(benchmark::State& state, const char* path) {
  for (auto _ : state) benchmark::DoNotOptimize(HandleCommandGet(path, Routes()).Size());
}
BENCHMARK_CAPTURE(BM_AssemblePage, live, "/");
BENCHMARK_CAPTURE(BM_AssemblePage, history, "/history");

void BM_DeflateAnswer(benchmark::State& state, const char* path) {
  std::size_t plain = HandleCommandGet(path, Routes()).Size();
  for (auto _ : state)
    benchmark::DoNotOptimize(MakeAnswer(path, "gzip, deflate", Routes()).Body.Size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(plain));
}
// Answers from the deflate caches, as every request after the first of a snapshot gets them.
BENCHMARK_CAPTURE(BM_DeflateAnswer, live, "/")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DeflateAnswer, history, "/history")->Unit(benchmark::kMicrosecond);

// The compression itself: "/" once per snapshot; "/history" whole, as compressing it per change
// of the history would cost.
void BM_Compress(benchmark::State& state, const char* path) {
  const Page page = HandleCommandGet(path, Routes());
  for (auto _ : state) benchmark::DoNotOptimize(CompressStream(page.Pieces()).size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.Size()));
}
BENCHMARK_CAPTURE(BM_Compress, live, "/")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Compress, history_whole, "/history")->Unit(benchmark::kMillisecond);

// What a poll adds to the compressed "/history": the new snapshot's part after its predecessor's.
void BM_CompressHistoryPart(benchmark::State& state) {
  const HistoryView view = Source().HistorySince(0);
  const std::string_view separator = "\r###<br>\r";
  const std::string_view part[] = {*view.Snapshots.back()->Text, separator};
  const std::string_view before[] = {*view.Snapshots[view.Snapshots.size() - 2]->Text, separator};
  for (auto _ : state) benchmark::DoNotOptimize(DeflatePiece(part, before).Data.size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(part[0].size() + separator.size()));
}
BENCHMARK(BM_CompressHistoryPart)->Unit(benchmark::kMicrosecond);

// The machine-readable pages of 5000 hosts, each rendered anew per request.
void BM_ApiPage(benchmark::State& state, const char* target) {
  for (auto _ : state) benchmark::DoNotOptimize(HandleCommandGet(target, LargeRoutes()).Size());
}
BENCHMARK_CAPTURE(BM_ApiPage, metrics_5000_hosts, "/metrics")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ApiPage, api_hosts_5000_hosts, "/api/hosts")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ApiPage, api_status, "/api/status")->Unit(benchmark::kMicrosecond);
// The newest snapshot of 5000 hosts as a client polling every second asks for it.
BENCHMARK_CAPTURE(BM_ApiPage, api_history_newest_5000_hosts, "/api/history?since=99")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace flowkeeper

BENCHMARK_MAIN();
