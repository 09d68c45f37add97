// A host's peers panel of the live view in headless Chromium, fed by a service made of its own parts.
#include "common/clock.h"
#include "service/http/http_server.h"
#include "service/log.h"
#include "service/pages/routes.h"
#include "service/pages/service_pages.h"
#include "service/peers/peer_tracker.h"
#include "service/traffic/monitor.h"
#include "service/usage/usage_recorder.h"
#include "tests/support/child_process.h"
#include "tests/support/headless_chromium.h"
#include "tests/support/temp_dir.h"
#include "tests/e2e/view_checks.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_to.hpp>

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using testsupport::BytesText;
using testsupport::HeadlessChromium;
using testsupport::kOverflow;
using testsupport::Number;
using testsupport::SaveArtefact;
using testsupport::TempDir;

// The pages of a flow-mode service made of its own parts (traffic monitor, peer tracker, pages, HTTP server)
// in this process, fed a second at a time by a thread as the poll tick would be, with a name for one host.
class PeersView : public testing::Test {
 protected:
  // The service's pages with `names` for the hosts.
  class NamedPages : public flowkeeper::ServicePages {
   public:
    NamedPages(const flowkeeper::TTrafficMonitor& monitor, const flowkeeper::PollRecord& polls, flowkeeper::HostNames names)
        : ServicePages(monitor, nullptr, false, polls, {}, {"test", std::chrono::system_clock::now()},
                       common::SystemClock()),
          Named(std::make_shared<const flowkeeper::HostNames>(std::move(names))) {}
    std::shared_ptr<const flowkeeper::HostNames> Names() const override { return Named; }

   private:
    std::shared_ptr<const flowkeeper::HostNames> Named;
  };

  static constexpr uint32_t kHost = 0xC0A8140F;  // 192.168.20.15
  static constexpr const char* kHostile = "<img src=x onerror=\"window.owned=1\"><script>window.owned=1</script>";

  void SetUp() override {
    if (!std::filesystem::exists(HeadlessChromium::kProgram)) GTEST_SKIP() << "chromium is not installed";
    Monitor.AddNetwork("192.168.20.0", "255.255.252.0");
  }

  void TearDown() override {
    StopFeeding();
    if (Server) Server->Stop();
    flowkeeper::InstallLog(nullptr);
  }

  // Starts the server; with `keeps_peers` the service keeps peers (flow mode), without it it reads the accounting table.
  void Start(bool keeps_peers) {
    Pages = std::make_unique<NamedPages>(Monitor, Polls, flowkeeper::HostNames{{"192.168.20.15", kHostile}});
    // A usage record with nothing in it, so the view's usage panel has its answer.
    flowkeeper::InstallLog(std::make_shared<flowkeeper::TSniffLogger>(Home / "Flowkeeper.log"));
    Usage = std::make_unique<flowkeeper::UsageRecorder>(
        Home / "usage.db", flowkeeper::UsageSettings::Read(common::IniFile::Parse("")), common::SystemClock());
    Usage->Start(Monitor.Table());
    flowkeeper::MountRouterPages(Routes, {*Pages, Usage.get(), keeps_peers ? &Tracker : nullptr}, "");
    flowkeeper::MountServicePages(Routes, *Pages);
    Server = std::make_unique<flowkeeper::HttpServer>(Routes);
    Server->Start(0);
    Feeder = std::thread([this] {
      while (Feeding) {
        // Host .15 talks to three peers at three rates and asks a resolver; .16 and .17 fetch one thing.
        const std::vector<flowkeeper::CreditedFlow> flows = {
            {kHost, false, false, 0x5DB8D822, {}, 6, 51000, 443, 3000000},
            {kHost, true, false, 0x5DB8D822, {}, 6, 51000, 443, 120000},
            {kHost, false, false, 0x8C52790A, {}, 17, 50000, 443, 900000},
            {kHost, true, false, 0x0A000009, {}, 6, 22, 61000, 400000},
            {kHost, true, false, 0x08080808, {}, 17, 40000, 53, 700},
            {kHost, false, false, 0x08080808, {}, 17, 40000, 53, 2100},
            {kHost + 1, false, false, 0x5DB8D822, {}, 6, 52000, 80, 50000},
            {kHost + 2, false, false, 0x5DB8D822, {}, 6, 53000, 80, 1000},  // beyond the tracker's cap
        };
        Tracker.Credited(flows);
        Tracker.Tick(std::chrono::system_clock::now(), common::SystemClock().NowAsDays());
        Monitor.FoldAndSnapshot([&flows](flowkeeper::TSniff& sniff) {
          for (const auto& flow : flows) {
            if (flow.HostSent) sniff.AddTraffic(flow.Host, flow.Remote, flow.Bytes);
            else sniff.AddTraffic(flow.Remote, flow.Host, flow.Bytes);
          }
        });
        const auto now = std::chrono::steady_clock::now();
        Polls.Succeeded(std::chrono::system_clock::now(), now, 1ms);
        std::this_thread::sleep_for(1s);
      }
    });
  }

  void StopFeeding() {
    Feeding = false;
    if (Feeder.joinable()) Feeder.join();
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(Server->Port()) + path; }
  std::string Curl(const std::string& path) const {
    return testsupport::RunAndRead("/usr/bin/curl", {"-s", "--max-time", "5", Url(path)});
  }

  // Opens the view and clicks the row of 192.168.20.15.
  void OpenPanel(HeadlessChromium& browser) {
    browser.Load(Url("/view"));
    const std::string row = "[...document.querySelectorAll('#host-table tbody tr')]"
                            ".find((row) => row.cells[1] && row.cells[1].textContent === '192.168.20.15')";
    ASSERT_TRUE(browser.WaitFor(row + " !== undefined", 20s)) << browser.Evaluate("document.body.textContent");
    browser.Evaluate(row + ".click()");
    ASSERT_TRUE(browser.WaitFor("!document.getElementById('host-panel').hidden", 5s));
  }

  // The lines an /api/peers answer must show in the panel: "label|sent|received|over", a line each.
  static std::string ExpectedLines(const json::value& answer, const char* list) {
    const auto bytes = [](const json::value& value) {
      return Number(value) == 0 ? std::string("0") : BytesText(Number(value), "");
    };
    std::string text;
    for (const json::value& line : answer.at(list).as_array()) {
      if (!text.empty()) text += "\n";
      std::string label;
      if (std::string(list) == "peers") {
        label = json::value_to<std::string>(line.at("address"));
      } else {
        label = json::value_to<std::string>(line.at("protocol")) + " " + std::to_string(line.at("port").as_int64()) +
                json::value_to<std::string>(line.at("name"));
      }
      text += label + "|" + bytes(line.at("sent")) + "|" + bytes(line.at("received")) + "|" +
              (Number(line.at("error")) == 0 ? "" : "≤ " + bytes(line.at("error")));
    }
    return text;
  }

  // The panel's lines of one of its tables, as ExpectedLines writes them (the bar cell has no text).
  static std::string ShownLines(HeadlessChromium& browser, const char* tbody) {
    return json::value_to<std::string>(browser.Evaluate(
        std::string("[...document.querySelectorAll('#") + tbody + " tr')].map((row) => [...row.cells]"
        ".filter((cell) => !cell.classList.contains('graph')).map((cell) => cell.textContent).join('|')).join('\\n')"));
  }

  // True when the panel shows `window`'s answer for 192.168.20.15 (asked again until they agree: a
  // refresh may be on its way).
  ::testing::AssertionResult PanelShowsTheAnswer(HeadlessChromium& browser, const std::string& window) {
    std::string peers, services, shown_peers, shown_services;
    for (int attempt = 0; attempt < 30; ++attempt) {
      const json::value answer = json::parse(Curl("/api/peers?address=192.168.20.15&window=" + window));
      peers = ExpectedLines(answer, "peers");
      services = ExpectedLines(answer, "services");
      shown_peers = ShownLines(browser, "panel-peers");
      shown_services = ShownLines(browser, "panel-services");
      if (peers == shown_peers && services == shown_services && !peers.empty()) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(200ms);
    }
    return ::testing::AssertionFailure() << "the panel shows\n" << shown_peers << "\n" << shown_services
                                         << "\ninstead of\n" << peers << "\n" << services;
  }

  flowkeeper::TTrafficMonitor Monitor{"127.0.0.1:1", "/accounting/ip.cgi", flowkeeper::MakeCurlRouterFetch(), common::SystemClock()};
  flowkeeper::PollRecord Polls;
  // Two hosts at most: .15 and .16 come first, .17 is not tracked.
  flowkeeper::PeerTracker Tracker{std::chrono::system_clock::now(), common::SystemClock().NowAsDays(), 2};
  std::unique_ptr<NamedPages> Pages;
  flowkeeper::RouteTable Routes;
  std::unique_ptr<flowkeeper::HttpServer> Server;
  std::atomic<bool> Feeding{true};
  std::thread Feeder;
  TempDir Home{"flowkeeper-peers-view"};
  std::unique_ptr<flowkeeper::UsageRecorder> Usage;
};

TEST_F(PeersView, AClickOpensTheHostsPanelWithTheServicesLists) {
  Start(true);
  HeadlessChromium browser(Home / "browser");
  browser.SetViewport(1366, 768);
  OpenPanel(browser);
  // While flows come in the lists change every second; the panel follows them.
  EXPECT_TRUE(browser.WaitFor("document.querySelectorAll('#panel-peers tr').length === 4", 5s));
  const std::string first_peer = "document.querySelector('#panel-peers tr').cells[0].textContent";
  EXPECT_EQ(browser.Evaluate(first_peer), "93.184.216.34");

  // The name is text: the panel's title reads it whole and nothing of it ran.
  EXPECT_EQ(browser.Evaluate("document.getElementById('panel-title').textContent"), kHostile);
  EXPECT_EQ(browser.Evaluate("document.getElementById('panel-address').textContent"), "192.168.20.15");
  EXPECT_EQ(browser.Evaluate("document.querySelectorAll('img, script:not([src])').length"), 0);
  EXPECT_EQ(browser.Evaluate("window.owned === undefined"), true);
  EXPECT_TRUE(browser.WaitFor("document.getElementById('panel-totals').textContent.startsWith('Received ')", 5s));

  // Held still, the panel's text is the answer's, over the last 100 s and over today.
  StopFeeding();
  EXPECT_TRUE(PanelShowsTheAnswer(browser, "100s"));
  SaveArtefact("view-panel-1366x768.png", browser.Screenshot());
  EXPECT_EQ(json::value_to<std::string>(browser.Evaluate(kOverflow)), "");
  browser.Evaluate("document.querySelector('input[name=peer-window][value=today]').click()");
  EXPECT_TRUE(PanelShowsTheAnswer(browser, "today"));
  browser.SetViewport(390, 844);
  std::this_thread::sleep_for(300ms);
  SaveArtefact("view-panel-390x844.png", browser.Screenshot());
  EXPECT_EQ(json::value_to<std::string>(browser.Evaluate(kOverflow)), "");
  browser.SetViewport(1366, 768);

  // Escape closes it, as does its close button.
  browser.Call("Input.dispatchKeyEvent", {{"type", "keyDown"}, {"key", "Escape"}, {"code", "Escape"},
                                          {"windowsVirtualKeyCode", 27}});
  EXPECT_TRUE(browser.WaitFor("document.getElementById('host-panel').hidden", 3s));
  browser.Evaluate("[...document.querySelectorAll('#host-table tbody tr')].find((row) => row.cells[1] && "
                   "row.cells[1].textContent === '192.168.20.16').click()");
  EXPECT_TRUE(browser.WaitFor("document.getElementById('panel-title').textContent === '192.168.20.16' && "
                              "document.querySelectorAll('#panel-peers tr').length === 1", 5s));
  // A host beyond the tracker's cap says so, not that it had no flows.
  browser.Evaluate("[...document.querySelectorAll('#host-table tbody tr')].find((row) => row.cells[1] && "
                   "row.cells[1].textContent === '192.168.20.17').click()");
  EXPECT_TRUE(browser.WaitFor("document.getElementById('panel-note').textContent === 'Peers not kept for this host: "
                              "the service keeps the peers of at most 2 hosts, and as many were seen before this one "
                              "today' && document.querySelectorAll('#panel-peers tr').length === 0", 5s))
      << browser.Evaluate("document.getElementById('panel-note').textContent");
  SaveArtefact("view-panel-untracked-1366x768.png", browser.Screenshot());
  browser.Evaluate("document.getElementById('panel-close').click()");
  EXPECT_TRUE(browser.WaitFor("document.getElementById('host-panel').hidden", 3s));
  EXPECT_EQ(browser.Problems(), std::vector<std::string>{});
}

TEST_F(PeersView, WithoutFlowsThePanelSaysWhy) {
  Start(false);
  HeadlessChromium browser(Home / "browser");
  browser.SetViewport(1366, 768);
  OpenPanel(browser);
  const std::string note = "document.getElementById('panel-note').textContent";
  EXPECT_TRUE(browser.WaitFor(note + ".includes('accounting table, which has no remote addresses or ports')", 5s))
      << browser.Evaluate(note);
  EXPECT_EQ(browser.Evaluate("document.querySelectorAll('#panel-peers tr, #panel-services tr').length"), 0);
  SaveArtefact("view-panel-accounting-1366x768.png", browser.Screenshot("#host-panel"));
  // The refused answer is the page's reply, not a fault of the page.
  for (const std::string& problem : browser.Problems()) EXPECT_NE(problem.find("404"), std::string::npos) << problem;
}

}  // namespace
