// Benchmarks of the usage file: one save for 20 000 hosts; the view's refresh and the largest queries over 20 000 hosts x 400 days.
#include "service/log.h"
#include "service/traffic/sniff.h"
#include "service/pages/usage_json.h"
#include "service/usage/usage_request.h"
#include "service/usage/usage_recorder.h"
#include "service/usage/usage_schema.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace flowkeeper {
namespace {

constexpr int kHosts = 20000;
constexpr int kDays = 400;
constexpr uint32_t kFirstHost = 0x0A000001;  // 10.0.0.1, in 10.0.0.0/16
constexpr uint32_t kOutside = 0x08080808;

std::filesystem::path BenchFolder() {
  // Files of one layout only: a full file kept by a build of another layout is not read.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("flowkeeper-usage-bench-" + std::to_string(kUsageSchemaVersion));
  std::filesystem::create_directories(folder);
  return folder;
}

void RemoveUsageFile(const std::filesystem::path& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
}

// One save tick's usage write: every one of 20 000 hosts has new bytes.
// Saves of 20 000 hosts that each moved more bytes in the 15 s before, into `file`.
void RunSaves(benchmark::State& state, const std::filesystem::path& file, double start_days) {
  InstallLog(std::make_shared<TSniffLogger>(file.parent_path() / "bench.log"));
  TSniff table;
  table.AddNetwork("10.0.0.0", "255.255.0.0");
  common::ManualClock clock(start_days);
  UsageRecorder recorder(file, UsageSettings{}, clock);
  recorder.Start(table);
  int64_t bytes = 1;
  for (auto _ : state) {
    state.PauseTiming();
    for (uint32_t host = 0; host < kHosts; ++host) table.AddTraffic(kFirstHost + host, kOutside, bytes++);
    clock.Advance(std::chrono::seconds(15));
    state.ResumeTiming();
    recorder.Save(table);
  }
  InstallLog(nullptr);
}

void BM_SaveOf20000Hosts(benchmark::State& state) {
  const std::filesystem::path folder = BenchFolder();
  const std::filesystem::path file = folder / "save.db";
  RemoveUsageFile(file);
  RunSaves(state, file, 46371.5);  // 2026-12-15 12:00
}
BENCHMARK(BM_SaveOf20000Hosts)->Unit(benchmark::kMillisecond)->Iterations(40);

// The file's share of a save: one transaction adding 20 000 day rows and their month rows.
void BM_StoreWriteOf20000Rows(benchmark::State& state) {
  const std::filesystem::path file = BenchFolder() / "write.db";
  RemoveUsageFile(file);
  UsageStore store(file, 1);
  std::vector<PeriodUsage> rows(kHosts);
  for (uint32_t host = 0; host < kHosts; ++host) rows[host] = {*ParseDay("2026-12-15"), kFirstHost + host, 1000, 2000};
  for (auto _ : state) store.Write("main", rows);
}
BENCHMARK(BM_StoreWriteOf20000Rows)->Unit(benchmark::kMillisecond)->Iterations(40);

// The file of 20 000 hosts x 400 days, made once and kept in the temporary folder.
std::filesystem::path FullFile() {
  const std::filesystem::path file = BenchFolder() / "full.db";
  const DayNumber first = *ParseDay("2025-11-11");
  const DayNumber last = first + kDays - 1;
  if (std::filesystem::exists(file) &&
      !ReadUsage(file, "main", UsageGrouping::kDay, last, last, kFirstHost + kHosts - 1, std::nullopt, 1).Rows.empty()) {
    return file;
  }
  RemoveUsageFile(file);
  UsageStore store(file, 1);
  std::vector<PeriodUsage> rows(kHosts);
  for (DayNumber day = first; day < first + kDays; ++day) {
    for (uint32_t host = 0; host < kHosts; ++host) {
      // Day totals of a few MB to a few GB, as on a real network.
      rows[host] = {day, kFirstHost + host, int64_t{1000003} * (host % 997 + 1) + day,
                    int64_t{7000019} * (host % 991 + 1) + day};
    }
    store.Write("main", rows);
  }
  return file;
}

// The answer of "/api/usage" for `query` on the full file, read and written as JSON, as the page makes it.
std::string Answer(const std::filesystem::path& file, const UsageQuery& query) {
  const UsageRequest request = *ParseUsageRequest(query, *ParseDay("2026-12-15"), 400, 1);
  return UsageJson(request, 1, ReadRequestedUsage(file, "main", request, 1),
                   [](const std::string&) { return std::string(); });
}

// The view's refresh once a minute: the day totals of the billing month, the month totals of the
// year, the top ten hosts of the billing month.
void BM_ViewRefreshOver8MillionRows(benchmark::State& state) {
  const std::filesystem::path file = FullFile();
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = Answer(file, {.By = "day", .Group = "total"}).size() + Answer(file, {.By = "month", .Group = "total"}).size() +
            Answer(file, {.By = "month", .From = "2026-12-01", .Top = "10"}).size();
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ViewRefreshOver8MillionRows)->Unit(benchmark::kMillisecond);

// The largest answer: 400 days of every host by day, its first 50 000 rows.
void BM_AllDaysFirstSlice(benchmark::State& state) {
  const std::filesystem::path file = FullFile();
  size_t bytes = 0;
  for (auto _ : state) bytes = Answer(file, {.By = "day", .From = "2025-11-11", .To = "2026-12-14"}).size();
  state.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_AllDaysFirstSlice)->Unit(benchmark::kMillisecond);

// A year of every host by month: 240 000 rows, answered in five slices.
void BM_YearByMonthInSlices(benchmark::State& state) {
  const std::filesystem::path file = FullFile();
  const DayNumber from = *ParseDay("2025-12-01"), to = *ParseDay("2026-11-30");
  size_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    std::optional<UsageKey> after;
    for (bool more = true; more;) {
      const UsageSlice slice =
          ReadUsage(file, "main", UsageGrouping::kMonth, from, to, std::nullopt, after, kUsageRowLimit);
      rows += slice.Rows.size();
      more = slice.More;
      if (more) after = UsageKey{slice.Rows.back().Period, slice.Rows.back().Address};
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
}
BENCHMARK(BM_YearByMonthInSlices)->Unit(benchmark::kMillisecond);

// The heaviest scan: the ten busiest hosts of 400 days, every day row read.
void BM_TopTenOfAllDays(benchmark::State& state) {
  const std::filesystem::path file = FullFile();
  for (auto _ : state) benchmark::DoNotOptimize(Answer(file, {.By = "day", .From = "2025-11-11", .Top = "10"}).size());
}
BENCHMARK(BM_TopTenOfAllDays)->Unit(benchmark::kMillisecond);

void BM_OneHostsYearByDay(benchmark::State& state) {
  const std::filesystem::path file = FullFile();
  const DayNumber from = *ParseDay("2025-12-01"), to = *ParseDay("2026-11-30");
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ReadUsage(file, "main", UsageGrouping::kDay, from, to, kFirstHost + 4321, std::nullopt, kUsageRowLimit)
            .Rows.size());
  }
}
BENCHMARK(BM_OneHostsYearByDay)->Unit(benchmark::kMillisecond);

// One save's write on the full file: today's rows at the end of 8 million.
void BM_SaveOf20000HostsOnTheFullFile(benchmark::State& state) {
  const std::filesystem::path full = FullFile();
  const std::filesystem::path file = BenchFolder() / "full-copy.db";
  RemoveUsageFile(file);
  std::filesystem::copy_file(full, file);
  RunSaves(state, file, MidnightOfDay(*ParseDay("2026-12-15")) + 0.5);
}
BENCHMARK(BM_SaveOf20000HostsOnTheFullFile)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
}  // namespace flowkeeper

BENCHMARK_MAIN();
