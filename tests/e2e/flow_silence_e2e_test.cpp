// A service in flow mode whose exporter never sends: its status, metrics and the browser view say so.
#include "tests/support/child_process.h"
#include "tests/support/headless_chromium.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ProgramDir;

// The service waits for 192.0.2.1 (a documentation address: nothing sends
// from it) while routersim sends flows from 127.0.0.1, which is not allowed.
class SilentExporter : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteFile(Home / "Flowkeeper.ini",
                           "[Settings]\nMikrotik=127.0.0.1:1\nServicePort=" + std::to_string(Port) +
                               "\nTrafficSource=Flow\nFlowPort=" + std::to_string(FlowPort) +
                               "\nFlowExporters=192.0.2.1\nFlowSilence=10\n");
    Service = std::make_unique<ChildProcess>(ProgramDir() / "flowkeeper",
                                             std::vector<std::string>{"--home", Home.Path().string()});
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !Get("/api/status").empty(); }, 10s, 100ms));
  }
  std::string Get(const std::string& path) {
    return testsupport::RunAndRead("/usr/bin/curl",
                                   {"-s", "--max-time", "5", "http://127.0.0.1:" + std::to_string(Port) + path});
  }
  boost::json::object Status() { return boost::json::parse(Get("/api/status")).as_object(); }
  static bool HasNote(const boost::json::object& status, const std::string& start) {
    for (const boost::json::value& note : status.at("flow_input").at("notes").as_array()) {
      if (std::string(note.as_string()).starts_with(start)) return true;
    }
    return false;
  }
  void StartForeignRouter() {
    Router = std::make_unique<ChildProcess>(
        ProgramDir() / "routersim", std::vector<std::string>{"--hosts", "5", "--seed", "7", "--flow",
                                                             "127.0.0.1:" + std::to_string(FlowPort),
                                                             "--active-timeout", "1"});
    ASSERT_EQ(Router->ReadLine(), "exporting flows to 127.0.0.1:" + std::to_string(FlowPort));
  }

  testsupport::TempDir Home{"flowkeeper-silent-exporter"};
  int Port = testsupport::FreePort();
  int FlowPort = testsupport::FreePort();
  std::unique_ptr<ChildProcess> Service;
  std::unique_ptr<ChildProcess> Router;
};

TEST_F(SilentExporter, IsStaleAfterFlowSilenceAndNamesTheSenders) {
  // From the first tick on: live (FlowSilence has not passed), the exporter
  // listed and never heard, its metric present at 0.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Status().at("polls").to_number<int>() > 0; }, 5s, 50ms));
  boost::json::object status = Status();
  EXPECT_FALSE(status.at("stale").as_bool());
  const boost::json::object& input = status.at("flow_input").as_object();
  EXPECT_EQ(input.at("silence_seconds").to_number<double>(), 10);
  ASSERT_EQ(input.at("exporters").as_array().size(), 1u);
  EXPECT_EQ(input.at("exporters").at(0).at("address").as_string(), "192.0.2.1");
  EXPECT_TRUE(input.at("exporters").at(0).at("last_datagram").is_null());
  EXPECT_NE(Get("/metrics").find("flowkeeper_flow_last_datagram_timestamp_seconds{exporter=\"192.0.2.1\"} 0\n"),
            std::string::npos);

  StartForeignRouter();
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return HasNote(Status(), "Flows arrive from 127.0.0.1, which is not in FlowExporters"); }, 10s, 200ms));
  EXPECT_EQ(Status().at("flow_input").at("foreign_senders").at(0).at("address").as_string(), "127.0.0.1");

  // Foreign flows keep nothing alive: ten seconds after the start it is stale.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Status().at("stale").as_bool(); }, 15s, 200ms));
  status = Status();
  EXPECT_TRUE(status.at("flow_input").at("silent").as_bool());
  EXPECT_TRUE(HasNote(status, "No flows from 192.0.2.1 since ")) << status;
  EXPECT_NE(Get("/metrics").find("flowkeeper_flow_last_datagram_timestamp_seconds{exporter=\"192.0.2.1\"} 0\n"),
            std::string::npos);

  if (!std::filesystem::exists(testsupport::HeadlessChromium::kProgram)) GTEST_SKIP() << "chromium is not installed";
  testsupport::HeadlessChromium browser(Home / "browser");
  browser.SetViewport(1200, 700);
  browser.Load("http://127.0.0.1:" + std::to_string(Port) + "/view");
  EXPECT_TRUE(browser.WaitFor("document.getElementById('status').textContent.startsWith('No flows from 192.0.2.1 since ')"
                              " && document.getElementById('status').textContent.includes("
                              "'Flows arrive from 127.0.0.1, which is not in FlowExporters')",
                              10s))
      << browser.Evaluate("document.getElementById('status').textContent");
  EXPECT_EQ(browser.Evaluate("document.getElementById('status').dataset.state").as_string(), "stale");
  const std::filesystem::path artefacts = std::filesystem::current_path() / "artefacts" / "view";
  std::filesystem::create_directories(artefacts);
  std::ofstream(artefacts / "view-no-flows-1200x700.png", std::ios::binary) << browser.Screenshot();
}

}  // namespace
