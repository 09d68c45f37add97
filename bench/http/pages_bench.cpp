// Micro-benchmarks of page assembly and deflate compression of the service's pages.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "service/http/answer.h"
#include "service/http/compress_stream.h"
#include "service/http/page_source.h"
#include "service/http/pages.h"

namespace flowkeeper {
namespace {

// 100 snapshots of 200 hosts, as the service holds after 100 polls.
class HistorySource : public PageSource {
 public:
  HistorySource() {
    for (int seed = 0; seed < 100; ++seed) {
      std::string text = "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r";
      for (int i = 0; i < 200; ++i) {
        text += "192.168.20." + std::to_string(i + 1) + "," +
                std::to_string((i * 7919 + seed) % 250000) + "," +
                std::to_string((i * 104729 + seed) % 1250000) + "," +
                std::to_string(1000000000LL + i * 7654321LL + seed) + "," +
                std::to_string(8000000000LL + i * 97654321LL + seed) + "<BR />\r";
      }
      History.push_back(std::make_shared<const std::string>(std::move(text)));
    }
  }
  int HistoryCount() const override { return static_cast<int>(History.size()); }
  std::shared_ptr<const std::string> HistoryEntry(int index) const override {
    return History[static_cast<std::size_t>(index)];
  }
  std::string RenderTable(int, bool) const override { return *History[0]; }
  bool HasHostNames() const override { return false; }
  std::string RenderHosts() const override { return {}; }
  bool ApiMode() const override { return false; }

 private:
  std::vector<std::shared_ptr<const std::string>> History;
};

const HistorySource& Source() {
  static const HistorySource source;
  return source;
}

void BM_AssemblePage(benchmark::State& state, const char* path) {
  for (auto _ : state) benchmark::DoNotOptimize(HandleCommandGet(path, Source()).Size());
}
BENCHMARK_CAPTURE(BM_AssemblePage, live, "/");
BENCHMARK_CAPTURE(BM_AssemblePage, history, "/history");

void BM_DeflateAnswer(benchmark::State& state, const char* path) {
  std::size_t plain = HandleCommandGet(path, Source()).Size();
  for (auto _ : state)
    benchmark::DoNotOptimize(MakeAnswer(path, "gzip, deflate", Source()).Body.Size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(plain));
}
BENCHMARK_CAPTURE(BM_DeflateAnswer, live, "/")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DeflateAnswer, history, "/history")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace flowkeeper

BENCHMARK_MAIN();
