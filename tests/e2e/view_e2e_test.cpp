// The live view in headless Chromium, fed by flowkeeper and routersim: table, charts, staleness, escaped names.
#include "common/clock.h"
#include "common/ini_file.h"
#include "service/http/http_server.h"
#include "service/log.h"
#include "service/pages/service_pages.h"
#include "service/traffic/monitor.h"
#include "service/usage/usage_recorder.h"
#include "tests/service/naming/sshd_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/headless_chromium.h"
#include "tests/support/temp_dir.h"
#include "tests/e2e/view_checks.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_to.hpp>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using flowkeeper::testing_sshd::Sshd;
using testsupport::ChildProcess;
using testsupport::HeadlessChromium;
using testsupport::ProgramDir;
using testsupport::TempDir;
using testsupport::BitsText;
using testsupport::BytesText;
using testsupport::Fixed2;
using testsupport::kOverflow;
using testsupport::Number;
using testsupport::SaveArtefact;


// The cells of the table's drawn rows (those in and near its scrolled window) as text, one row of six cells
// a line, cells separated by "|".
constexpr const char* kTableText =
    "[...document.querySelectorAll('#host-table tbody tr:not(.gap)')]"
    ".map((row) => [...row.cells].map((cell) => cell.textContent).join('|')).join('\\n')";
constexpr const char* kStale = "document.getElementById('status').dataset.state === 'stale'";
constexpr const char* kLive = "document.getElementById('status').dataset.state === 'live'";

class ViewTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(HeadlessChromium::kProgram)) GTEST_SKIP() << "chromium is not installed";
  }

  void StartRouter(int hosts) {
    Router = std::make_unique<ChildProcess>(ProgramDir() / "routersim",
                                            std::vector<std::string>{"--port", "0", "--hosts", std::to_string(hosts)});
    RouterPort = testsupport::ReadListeningPort(*Router);
  }

  void StartService(const std::string& more_settings = "") {
    testsupport::WriteFile(Home / "Flowkeeper.ini", "[Settings]\nMikrotik=127.0.0.1:" + std::to_string(RouterPort) +
                                                        "\nServicePort=" + std::to_string(Port) + "\n" + more_settings);
    Service = std::make_unique<ChildProcess>(ProgramDir() / "flowkeeper",
                                             std::vector<std::string>{"--home", Home.Path().string()});
  }

  void StopService() {
    Service->Signal(SIGTERM);
    ASSERT_EQ(Service->Wait(), 0);
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(Port) + path; }
  std::string Curl(const std::string& path) {
    return testsupport::RunAndRead("/usr/bin/curl", {"-s", "--max-time", "5", Url(path)});
  }

  // Opens the view and waits until its table shows the service's hosts and both charts have data.
  void OpenView(HeadlessChromium& browser) {
    browser.Load(Url("/view"));
    ASSERT_TRUE(browser.WaitFor("document.querySelectorAll('#host-table tbody tr:not(.gap)').length > 0", 30s))
        << browser.Evaluate("document.getElementById('status').textContent");
  }

  // The table text the view must show for `hosts` (records of /api/hosts) in their order, speeds in
  // bits/s or bytes/s.
  static std::string ExpectedTable(const std::vector<json::value>& hosts, bool bits = true) {
    const auto speed = [bits](const json::value& value) {
      return bits ? BitsText(Number(value)) : BytesText(Number(value), "/s");
    };
    std::string text;
    for (const json::value& host : hosts) {
      if (!text.empty()) text += "\n";
      text += json::value_to<std::string>(host.at("name")) + "|" + json::value_to<std::string>(host.at("address")) +
              "|" + speed(host.at("recv_speed")) + "|" + speed(host.at("send_speed")) + "|" +
              BytesText(Number(host.at("recv_total")), "") + "|" + BytesText(Number(host.at("send_total")), "");
    }
    return text;
  }

  // True when, within a few seconds (a tick may be on its way), the view's drawn rows are the first lines of
  // `expected`, at least the box's first 15 rows, and the count above the table reads `count`.
  static ::testing::AssertionResult TableShows(HeadlessChromium& browser, const std::string& expected,
                                               const std::string& count) {
    const std::string lines = json::serialize(json::value(expected + "\n"));
    const std::string shown_first = "((shown) => shown.split('\\n').length >= Math.min(15, " + lines +
                                    ".split('\\n').length - 1) && " + lines + ".startsWith(shown + '\\n'))(" +
                                    kTableText + ")";
    const std::string count_text = "document.getElementById('host-count').textContent";
    browser.WaitFor(shown_first + " && " + count_text + " === " + json::serialize(json::value(count)), 5s);
    if (browser.Evaluate(shown_first) != true) {
      return ::testing::AssertionFailure() << "the table shows\n" << json::value_to<std::string>(browser.Evaluate(kTableText))
                                           << "\ninstead of the first lines of\n" << expected;
    }
    if (browser.Evaluate(count_text) != count.c_str()) {
      return ::testing::AssertionFailure() << "the count reads " << browser.Evaluate(count_text) << " instead of " << count;
    }
    return ::testing::AssertionSuccess();
  }

  TempDir Home{"flowkeeper-view"};
  int Port = testsupport::FreePort();
  int RouterPort = 0;
  std::unique_ptr<ChildProcess> Router;
  std::unique_ptr<ChildProcess> Service;
};

TEST_F(ViewTest, ShowsTheServicesTableAndChartsAtEverySize) {
  StartRouter(60);
  StartService();
  HeadlessChromium browser(Home / "browser");
  browser.SetViewport(1366, 768);
  OpenView(browser);
  // A few ticks, so the charts have a history to draw.
  ASSERT_TRUE(browser.WaitFor("window.Dygraph && document.querySelectorAll('#download-chart canvas').length", 10s));
  std::this_thread::sleep_for(4s);

  struct Size {
    int Width;
    int Height;
  };
  for (const Size size : {Size{1366, 768}, Size{1024, 768}, Size{390, 844}}) {
    const std::string name = "view-" + std::to_string(size.Width) + "x" + std::to_string(size.Height);
    SCOPED_TRACE(name);
    browser.SetViewport(size.Width, size.Height);
    std::this_thread::sleep_for(1500ms);  // a tick redraws the charts at the new width
    EXPECT_EQ(json::value_to<std::string>(browser.Evaluate(kOverflow)), "");
    SaveArtefact(name + ".png", browser.Screenshot());
    for (const std::string chart : {"download", "upload"}) {
      const std::string png = browser.Screenshot("#" + chart + "-chart");
      SaveArtefact(name + "-" + chart + ".png", png);
      EXPECT_GT(testsupport::ColouredShare(testsupport::DecodePng(png)), 0.02) << chart;
    }
  }
  browser.SetViewport(1366, 768);

  // A host keeps its colour while it stays on the charts.
  const std::string colours = "Object.fromEntries([...document.querySelectorAll('#host-table tbody tr:not(.gap)')]"
                              ".map((row) => [row.cells[1].textContent, row.querySelector('.swatch').style.backgroundColor])"
                              ".filter((pair) => pair[1] && pair[1] !== 'transparent'))";
  const json::value before = browser.Evaluate(colours);
  std::this_thread::sleep_for(3s);
  const json::value after = browser.Evaluate(colours);
  int kept = 0;
  for (const auto& [address, colour] : before.as_object()) {
    if (!after.as_object().contains(address)) continue;
    EXPECT_EQ(after.at(address), colour) << address;
    ++kept;
  }
  EXPECT_GT(kept, 10);

  // The mouse over a chart names the host under it and its value.
  const json::value box = browser.Evaluate(
      "(() => { const r = document.getElementById('download-chart').getBoundingClientRect();"
      " return {x: r.x + r.width * 0.7, y: r.y + r.height * 0.8}; })()");
  browser.Call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", box.at("x")}, {"y", box.at("y")}});
  EXPECT_TRUE(browser.WaitFor("/: ([0-9.,]+ [kMG]b\\/s|0) at \\d\\d:\\d\\d:\\d\\d$/.test("
                              "document.getElementById('download-readout').textContent)", 5s))
      << browser.Evaluate("document.getElementById('download-readout').textContent");

  // Without its router the service adds no snapshot: the table holds still while both are read.
  Router->Signal(SIGTERM);
  Router->Wait();
  std::this_thread::sleep_for(2s);
  const json::value answer = json::parse(Curl("/api/hosts"));
  std::vector<json::value> hosts(answer.at("hosts").as_array().begin(), answer.at("hosts").as_array().end());
  ASSERT_GT(hosts.size(), 30u);
  const std::string all = std::to_string(hosts.size()) + " hosts";
  EXPECT_TRUE(TableShows(browser, ExpectedTable(hosts), all));

  // A click on a speed header sorts by it, largest first; ties keep the service's order.
  browser.Evaluate("document.querySelector('th[data-key=recv_speed] button').click()");
  std::vector<json::value> sorted = hosts;
  std::stable_sort(sorted.begin(), sorted.end(), [](const json::value& a, const json::value& b) {
    return Number(a.at("recv_speed")) > Number(b.at("recv_speed"));
  });
  EXPECT_TRUE(TableShows(browser, ExpectedTable(sorted), all));
  // Scrolled to its end, the box draws the last hosts.
  browser.Evaluate("(() => { const box = document.querySelector('.table-box'); box.scrollTop = box.scrollHeight; })()");
  const std::string last = ExpectedTable(std::vector<json::value>{sorted.back()});
  EXPECT_TRUE(browser.WaitFor(std::string(kTableText) + ".endsWith(" + json::serialize(json::value("\n" + last)) + ")", 5s))
      << browser.Evaluate(kTableText);
  browser.Evaluate("document.querySelector('.table-box').scrollTop = 0");

  // The filter keeps the hosts whose address holds the text; bytes/s shows speeds in kB/s, MB/s.
  browser.Evaluate("(() => { const box = document.getElementById('filter'); box.value = '192.168.21.';"
                   " box.dispatchEvent(new Event('input')); document.querySelector('input[value=bytes]').click(); })()");
  std::vector<json::value> filtered;
  std::copy_if(sorted.begin(), sorted.end(), std::back_inserter(filtered), [](const json::value& host) {
    return json::value_to<std::string>(host.at("address")).find("192.168.21.") != std::string::npos;
  });
  ASSERT_FALSE(filtered.empty());
  EXPECT_TRUE(TableShows(browser, ExpectedTable(filtered, false),
                         std::to_string(filtered.size()) + " of " + std::to_string(hosts.size()) + " hosts"));
  EXPECT_EQ(browser.Problems(), std::vector<std::string>{});
}

// What the usage panel must show for an /api/usage answer by day: its top hosts (bytes over the billing
// month, most first; ties in the answer's order), one "name|address|received|sent" a line, and the title
// of the bar of the answer's last day.
struct UsageShown {
  std::string Top;
  std::string LastDay;
};

UsageShown ExpectedUsage(const json::value& answer) {
  struct Host {
    std::string Address;
    std::string Name;
    double Received = 0;
    double Sent = 0;
  };
  std::vector<Host> hosts;
  const std::string last_day = json::value_to<std::string>(answer.at("to"));
  double day_received = 0;
  double day_sent = 0;
  for (const json::value& row : answer.at("rows").as_array()) {
    const std::string address = json::value_to<std::string>(row.at("address"));
    auto host = std::find_if(hosts.begin(), hosts.end(), [&](const Host& h) { return h.Address == address; });
    if (host == hosts.end()) host = hosts.insert(hosts.end(), Host{address, json::value_to<std::string>(row.at("name"))});
    host->Received += Number(row.at("received"));
    host->Sent += Number(row.at("sent"));
    if (row.at("period") == last_day.c_str()) {
      day_received += Number(row.at("received"));
      day_sent += Number(row.at("sent"));
    }
  }
  std::stable_sort(hosts.begin(), hosts.end(),
                   [](const Host& a, const Host& b) { return a.Received + a.Sent > b.Received + b.Sent; });
  const auto bytes = [](double value) { return value == 0 ? std::string("0") : BytesText(value, ""); };
  UsageShown shown;
  for (std::size_t at = 0; at < std::min<std::size_t>(hosts.size(), 10); ++at) {
    if (at > 0) shown.Top += "\n";
    shown.Top += hosts[at].Name + "|" + hosts[at].Address + "|" + bytes(hosts[at].Received) + "|" + bytes(hosts[at].Sent);
  }
  shown.LastDay = last_day + ": received " + bytes(day_received) + ", sent " + bytes(day_sent);
  return shown;
}

TEST_F(ViewTest, ShowsTheUsageTheServiceRecorded) {
  StartRouter(30);
  StartService();
  // A few polls, then the stop's save writes them to the usage file; the next run serves them.
  std::this_thread::sleep_for(4s);
  StopService();
  StartService();
  HeadlessChromium browser(Home / "browser");
  browser.SetViewport(1366, 768);
  OpenView(browser);

  const json::value answer = json::parse(Curl("/api/usage?by=day"));
  ASSERT_FALSE(answer.at("rows").as_array().empty()) << answer;
  const UsageShown expected = ExpectedUsage(answer);
  const std::string top_text = "[...document.querySelectorAll('#usage-top li')]"
                               ".map((item) => [...item.children].map((part) => part.textContent).join('|')).join('\\n')";
  EXPECT_TRUE(browser.WaitFor(top_text + " === " + json::serialize(json::value(expected.Top)), 10s))
      << browser.Evaluate(top_text) << "\ninstead of\n" << expected.Top;
  EXPECT_EQ(browser.Evaluate("document.querySelector('#usage-days .bar-slot:last-child').title"), expected.LastDay.c_str());
  // One bar a day of the billing month so far (months start on the 1st), one a billing month of the last year.
  const std::int64_t days = std::stoi(json::value_to<std::string>(answer.at("to")).substr(8)) -
                            std::stoi(json::value_to<std::string>(answer.at("from")).substr(8)) + 1;
  EXPECT_EQ(browser.Evaluate("document.querySelectorAll('#usage-days .bar-slot').length"), days);
  const json::value months = browser.Evaluate("document.querySelectorAll('#usage-months .bar-slot').length");
  EXPECT_TRUE(months == 12 || months == 13) << months;

  for (const auto& [width, height] : {std::pair{1366, 768}, std::pair{1024, 768}, std::pair{390, 844}}) {
    const std::string name = "view-usage-" + std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(name);
    browser.SetViewport(width, height);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(json::value_to<std::string>(browser.Evaluate(kOverflow)), "");
    SaveArtefact(name + ".png", browser.Screenshot(".usage"));
  }
  EXPECT_EQ(browser.Problems(), std::vector<std::string>{});
}

TEST_F(ViewTest, MarksItselfStaleWhileTheServiceIsAwayAndCatchesUp) {
  StartRouter(40);
  StartService();
  HeadlessChromium browser(Home / "browser");
  browser.SetViewport(1366, 768);
  OpenView(browser);
  ASSERT_TRUE(browser.WaitFor(kLive, 10s));

  StopService();
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_TRUE(browser.WaitFor(kStale, 3s)) << browser.Evaluate("document.getElementById('status').textContent");
  std::cout << "stale marker after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped).count()
            << " ms\n";
  SaveArtefact("view-stale-1366x768.png", browser.Screenshot());

  StartService();
  ASSERT_TRUE(browser.WaitFor(kLive, 15s)) << browser.Evaluate("document.getElementById('status').textContent");
  // The new run counts its snapshots from 1 again; the view follows it instead of waiting for the old count.
  std::this_thread::sleep_for(2s);
  const json::value hosts = json::parse(Curl("/api/hosts"));
  EXPECT_TRUE(browser.WaitFor("document.getElementById('host-count').textContent === '" +
                                  std::to_string(hosts.at("hosts").as_array().size()) + " hosts'", 5s));
  EXPECT_TRUE(browser.WaitFor(kLive, 3s)) << browser.Evaluate("document.getElementById('status').textContent");
  // The browser logs the refused requests while the service was away, and nothing else.
  for (const std::string& problem : browser.Problems()) {
    EXPECT_NE(problem.find("ERR_CONNECTION_REFUSED"), std::string::npos) << problem;
  }
}

TEST_F(ViewTest, ShowsMarkupInHostNamesAsText) {
  Sshd router;
  if (const std::string why = router.Start(); !why.empty()) GTEST_SKIP() << why;
  StartRouter(20);
  // One address the simulated router reports, taken from its accounting page.
  const std::string rows = testsupport::RunAndRead(
      "/usr/bin/curl", {"-s", "--max-time", "5", "http://127.0.0.1:" + std::to_string(RouterPort) + "/accounting/ip.cgi"});
  std::istringstream row_stream(rows);
  std::string address;
  for (std::string source; row_stream >> source && address.empty();) {
    if (source.starts_with("192.168.2")) address = source;
  }
  ASSERT_FALSE(address.empty()) << rows;
  // A DHCP client names itself; RouterOS lists the name as given (blanks would split it).
  const std::string name = "<img/src='x'/onerror='window.owned=1'><script>window.owned=1</script>";
  router.WriteOutputs("Flags: D - dynamic, X - disabled, R - regexp\n\n",
                      "Flags: X - disabled, R - radius, D - dynamic, B - blocked\n 0 D address=" + address +
                          " status=bound host-name=" + name + "\n\n");
  StartService("MikrotikSSHUser=" + std::string(Sshd::kUser) + "\nMikrotikSSHPassword=" + Sshd::kPassword +
               "\nMikrotikSSHPort=" + std::to_string(router.Port) + "\nMikrotikSSHHostKey=" +
               router.HostKeyFingerprint + "\n");

  HeadlessChromium browser(Home / "browser");
  browser.SetViewport(1366, 768);
  OpenView(browser);
  const std::string name_cell = "[...document.querySelectorAll('#host-table tbody tr')].some((row) => "
                                "row.cells[0].textContent === " + json::serialize(json::value(name)) + ")";
  EXPECT_TRUE(browser.WaitFor(name_cell, 20s)) << Curl("/api/hosts") << router.ServerLog();
  EXPECT_EQ(browser.Evaluate("document.querySelectorAll('#host-table img, #host-table script').length"), 0);
  EXPECT_EQ(browser.Evaluate("window.owned === undefined"), true);

  // Names sort the table (the named host ends the list A to Z and leads it Z to A) and the filter finds a
  // host by any part of its name, whatever the case.
  const std::string first_name = "document.querySelector('#host-table tbody tr:not(.gap)').cells[0].textContent === " +
                                 json::serialize(json::value(name));
  browser.Evaluate("document.querySelector('th[data-key=name] button').click()");
  browser.Evaluate("document.querySelector('th[data-key=name] button').click()");
  EXPECT_TRUE(browser.WaitFor(first_name, 5s)) << browser.Evaluate(kTableText);
  browser.Evaluate("(() => { const box = document.getElementById('filter'); box.value = 'ONERROR';"
                   " box.dispatchEvent(new Event('input')); })()");
  EXPECT_TRUE(browser.WaitFor("document.getElementById('host-count').textContent.startsWith('1 of ') && " + first_name,
                              5s))
      << browser.Evaluate("document.getElementById('host-count').textContent") << browser.Evaluate(kTableText);
  EXPECT_EQ(browser.Problems(), std::vector<std::string>{});
}

}  // namespace
