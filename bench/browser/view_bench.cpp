// The live view's cost in headless Chromium: script time of one tick's update with about 1 000 hosts, and its weight.
// Usage: view_bench [TICKS] (run from the build folder; FLOWKEEPER_BIN or ./bin holds the programs).
#include "tests/support/child_process.h"
#include "tests/support/headless_chromium.h"
#include "tests/support/temp_dir.h"

#include <boost/json/parse.hpp>
#include <boost/json/value_to.hpp>

#include <signal.h>
#include <stdlib.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using testsupport::ChildProcess;

constexpr double kTickBudgetMs = 16;
constexpr long kWeightBudgetBytes = 300 * 1024;
// About a quarter of the simulated hosts never send: 1 340 give about 1 000 in the table.
constexpr int kSimulatedHosts = 1340;
constexpr const char* kViewFiles[] = {"/view",           "/view/view.css",  "/view/dygraph.css", "/view/dygraph.js",
                                      "/view/main.js",   "/view/api.js",    "/view/areas.js",    "/view/charts.js",
                                      "/view/format.js", "/view/model.js",  "/view/rows.js",     "/view/status.js",
                                      "/view/table.js",  "/view/usage.js"};

// Bytes on the wire of `path` as a browser asks for it (deflate accepted).
long CompressedSize(int port, const std::string& path) {
  const std::string size = testsupport::RunAndRead(
      "/usr/bin/curl", {"-s", "-o", "/dev/null", "-w", "%{size_download}", "-H", "Accept-Encoding: gzip, deflate, br",
                        "http://127.0.0.1:" + std::to_string(port) + path});
  return std::stol(size);
}

// The field `index` (1-based, as proc(5) counts) of a /proc stat file.
long long StatField(const std::filesystem::path& file, int index) {
  const std::string stat = testsupport::ReadFile(file);
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // after "pid (name) "
  std::string field;
  for (int at = 3; at <= index && fields >> field; ++at) {
  }
  return std::stoll(field);
}

// The CPU time in ms that the main threads of `browser`'s renderer processes have used so far: the
// page's script, style, layout and paint, whatever else runs on the machine.
double RendererCpuMs(pid_t browser) {
  double ticks = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    try {
      if (testsupport::ReadFile(entry.path() / "cmdline").find("--type=renderer") == std::string::npos) continue;
      pid_t parent = pid;
      while (parent > 1 && parent != browser) {
        parent = static_cast<pid_t>(StatField("/proc/" + std::to_string(parent) + "/stat", 4));
      }
      const std::filesystem::path main_thread = entry.path() / "task" / name / "stat";
      if (parent == browser) ticks += static_cast<double>(StatField(main_thread, 14) + StatField(main_thread, 15));
    } catch (const std::exception&) {
      // The process ended while it was read.
    }
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
  if (!getenv("FLOWKEEPER_BIN")) setenv("FLOWKEEPER_BIN", "bin", 0);
  testsupport::TempDir home("flowkeeper-view-bench");
  ChildProcess router(testsupport::ProgramDir() / "routersim",
                      {"--port", "0", "--hosts", std::to_string(kSimulatedHosts), "--networks", "10.0.0.0/16"});
  const int router_port = testsupport::ReadListeningPort(router);
  const int port = testsupport::FreePort();
  testsupport::WriteFile(home / "Flowkeeper.ini", "[Settings]\nMikrotik=127.0.0.1:" + std::to_string(router_port) +
                                                      "\nServicePort=" + std::to_string(port) +
                                                      "\nNetwork=10.0.0.0\nMask=255.255.0.0\n");
  ChildProcess service(testsupport::ProgramDir() / "flowkeeper", {"--home", home.Path().string()});
  // A full history first, so every tick draws 100 points a series, as a view left open does.
  std::cout << "waiting for 100 snapshots...\n";
  testsupport::HeadlessChromium browser(home / "browser");
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  for (int i = 0; i < 1300; ++i) {
    const std::string status = testsupport::RunAndRead("/usr/bin/curl", {"-s", "--max-time", "5", base + "/api/status"});
    boost::system::error_code error;
    const json::value figures = json::parse(status, error);
    if (!error && figures.at("snapshots").to_number<int>() >= 100) break;
    std::this_thread::sleep_for(100ms);
  }

  browser.SetViewport(1366, 768);
  browser.Load(base + "/view");
  const auto updates = [&browser](int count) {
    return browser.WaitFor("performance.getEntriesByName('view-update').length >= " + std::to_string(count),
                           std::chrono::seconds(count * 3 + 30));
  };
  if (!updates(2)) {
    std::cerr << "view_bench: the view did not load its history\n";
    return 1;
  }
  const double cpu_before = RendererCpuMs(browser.Pid());
  if (!updates(ticks + 2)) {
    std::cerr << "view_bench: the view did not update " << ticks << " times\n";
    return 1;
  }
  const double cpu_per_tick = (RendererCpuMs(browser.Pid()) - cpu_before) / ticks;
  const json::value measured = browser.Evaluate(
      "({hosts: document.getElementById('host-count').textContent,"
      "  ms: performance.getEntriesByName('view-update').map((entry) => entry.duration)})");
  std::vector<double> durations;
  for (const json::value& ms : measured.at("ms").as_array()) durations.push_back(ms.to_number<double>());
  const double catch_up = durations.front();  // the first answer holds the whole history
  durations.erase(durations.begin());
  durations.resize(static_cast<std::size_t>(ticks));

  long weight = 0;
  for (const char* path : kViewFiles) weight += CompressedSize(port, path);

  const double worst = *std::max_element(durations.begin(), durations.end());
  // Script time is wall time on the page's thread: other work on the machine stretches it.
  std::cout << "machine load (1, 5, 15 min): " << testsupport::ReadFile("/proc/loadavg").substr(0, 15) << "\n"
            << "hosts in the table:        " << json::value_to<std::string>(measured.at("hosts")) << "\n"
            << "ticks measured:            " << durations.size() << "\n"
            << "update script time min:    " << Percentile(durations, 0) << " ms\n"
            << "update script time median: " << Percentile(durations, 0.5) << " ms\n"
            << "update script time p95:    " << Percentile(durations, 0.95) << " ms\n"
            << "update script time max:    " << worst << " ms (budget " << kTickBudgetMs << " ms)\n"
            << "renderer main-thread CPU:  " << cpu_per_tick << " ms a tick (script, style, layout, paint)\n"
            << "first load (100 snapshots): " << catch_up << " ms\n"
            << "page, scripts and style:   " << weight << " bytes compressed (budget " << kWeightBudgetBytes
            << ")\n";
  for (const std::string& problem : browser.Problems()) std::cout << "page problem: " << problem << "\n";
  service.Signal(SIGTERM);
  service.Wait();
  router.Signal(SIGTERM);
  router.Wait();
  return Percentile(durations, 0.5) <= kTickBudgetMs && weight <= kWeightBudgetBytes ? 0 : 2;
}
