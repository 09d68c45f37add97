// Folding accounting text into the host table and rendering the table text, at 100 to 100 000 hosts.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "service/traffic/monitor.h"

namespace flowkeeper {
namespace {

// A fetch that never answers: the benchmarks drive the fold and the rendering directly.
class NoFetch : public RouterFetch {
 public:
  std::string Get(const std::string&, const std::string&, const std::string&) override { return ""; }
};

// An accounting body for `hosts` hosts of 10.0.0.0/8: each sends one row to
// and receives one row from an outside address, the rows shuffled.
std::string AccountingBody(int hosts) {
  std::vector<std::string> rows;
  rows.reserve(static_cast<size_t>(hosts) * 2);
  std::mt19937 random(42);
  for (int i = 0; i < hosts; ++i) {
    const std::string host = "10." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "." +
                             std::to_string(i & 255);
    const std::string outside = "203.0.113." + std::to_string(random() % 250 + 1);
    rows.push_back(host + " " + outside + " " + std::to_string(random() % 1'000'000) + " 6\r\n");
    rows.push_back(outside + " " + host + " " + std::to_string(random() % 10'000'000) + " 6\r\n");
  }
  std::shuffle(rows.begin(), rows.end(), random);
  std::string body;
  for (const std::string& row : rows) body += row;
  return body;
}

std::unique_ptr<TTrafficMonitor> MonitorWith(const std::string& body) {
  auto monitor = std::make_unique<TTrafficMonitor>("127.0.0.1", "/accounting/ip.cgi", std::make_unique<NoFetch>(), common::SystemClock());
  monitor->AddNetwork("10.0.0.0", "255.0.0.0");
  monitor->ParseAccounting(body);  // every host has its record, as in a running service
  monitor->PushSnapshot();         // and the table was sorted once, as every poll does
  return monitor;
}

// One poll's fold: ResetDeltas, parse + AddTraffic per row, PushAverages.
void BM_FoldAccounting(benchmark::State& state) {
  const std::string body = AccountingBody(static_cast<int>(state.range(0)));
  const auto monitor = MonitorWith(body);
  for (auto _ : state) benchmark::DoNotOptimize(monitor->ParseAccounting(body));
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_FoldAccounting)->Arg(100)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// Reference: the least a fold must do, a parse-and-hash loop with std::from_chars
// and std::unordered_map and no table around it.
uint32_t ParseAddress(std::string_view text) {
  uint32_t address = 0;
  const char* at = text.data();
  const char* end = at + text.size();
  for (int octet = 0; octet < 4; ++octet) {
    unsigned value = 0;
    at = std::from_chars(at, end, value).ptr;
    if (at != end) ++at;
    address = address << 8 | (value & 255);
  }
  return address;
}

void BM_ReferenceParseAndHash(benchmark::State& state) {
  const std::string body = AccountingBody(static_cast<int>(state.range(0)));
  std::unordered_map<uint32_t, int64_t> totals;
  for (auto _ : state) {
    std::string_view rest = body;
    while (!rest.empty()) {
      // The benchmark's rows all end in CR LF.
      const size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end - 1);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      const size_t space1 = line.find(' ');
      const size_t space2 = line.find(' ', space1 + 1);
      const size_t space3 = line.find(' ', space2 + 1);
      int64_t bytes = 0;
      std::from_chars(line.data() + space2 + 1, line.data() + (space3 == std::string_view::npos ? line.size() : space3),
                      bytes);
      const uint32_t source = ParseAddress(line.substr(0, space1));
      const uint32_t destination = ParseAddress(line.substr(space1 + 1, space2 - space1 - 1));
      totals[(source >> 24) == 10 ? source : destination] += bytes;
    }
    benchmark::DoNotOptimize(totals);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_ReferenceParseAndHash)->Arg(100)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// The table text with window 0 and HTML breaks, as every poll's snapshot renders it.
void BM_RenderTable(benchmark::State& state) {
  const auto monitor = MonitorWith(AccountingBody(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(monitor->RenderTable(0, true));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RenderTable)->Arg(100)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace flowkeeper

BENCHMARK_MAIN();
