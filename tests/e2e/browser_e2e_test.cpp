// A real browser reads the service's pages, compressed as browsers ask for them.
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>

#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ProgramDir;
using testsupport::RunAndRead;
using testsupport::TempDir;

constexpr const char* kChromium = "/usr/bin/chromium";

class BrowserTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << "chromium is not installed";
    Router = std::make_unique<ChildProcess>(ProgramDir() / "routersim",
                                            std::vector<std::string>{"--port", "0", "--hosts", "200"});
    const int router_port = testsupport::ReadListeningPort(*Router);
    testsupport::WriteFile(Home / "Flowkeeper.ini", "[Settings]\nMikrotik=127.0.0.1:" + std::to_string(router_port) +
                                                        "\nServicePort=" + std::to_string(Port) + "\n");
    Service = std::make_unique<ChildProcess>(ProgramDir() / "flowkeeper",
                                             std::vector<std::string>{"--home", Home.Path().string()});
    // Three polls give a history of three snapshots.
    for (int i = 0; i < 100 && Curl({"/historysize"}).find("\r3\r") == std::string::npos; ++i) {
      std::this_thread::sleep_for(100ms);
    }
    // Without its router the service adds no snapshot: the pages hold still while both clients read them.
    Router->Signal(SIGTERM);
    Router->Wait();
  }

  std::string Curl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-s", "--max-time", "5"});
    arguments.back() = "http://127.0.0.1:" + std::to_string(Port) + arguments.back();
    return RunAndRead("/usr/bin/curl", arguments);
  }
  std::string BrowserDom(const std::string& path) {
    return RunAndRead("/usr/bin/timeout",
                      {"60", kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                       "--no-first-run", "--disable-background-networking", "--disable-component-update",
                       "--disable-sync", "--user-data-dir=" + (Home / "browser").string(), "--dump-dom",
                       "http://127.0.0.1:" + std::to_string(Port) + path});
  }

  TempDir Home{"flowkeeper-browser"};
  int Port = testsupport::FreePort();
  std::unique_ptr<ChildProcess> Router;
  std::unique_ptr<ChildProcess> Service;
};

TEST_F(BrowserTest, ReadsTheLiveAndHistoryPagesDecoded) {
  for (const std::string path : {"/", "/history"}) {
    SCOPED_TRACE(path);
    // The service answers a browser's Accept-Encoding with the deflate coding.
    const std::string head = Curl({"-D", "-", "-o", "/dev/null", "-H", "Accept-Encoding: gzip, deflate, br", path});
    EXPECT_NE(head.find("Content-Encoding: deflate"), std::string::npos) << head;

    const std::string page = Curl({path});
    const std::string dom = BrowserDom(path);
    // Every host line of the plain page stands in the browser's document.
    const std::regex host_line("(\\d+\\.\\d+\\.\\d+\\.\\d+,-?\\d+,-?\\d+,-?\\d+,-?\\d+)<BR />");
    int lines = 0;
    for (std::sregex_iterator it(page.begin(), page.end(), host_line), end; it != end; ++it, ++lines) {
      ASSERT_NE(dom.find((*it)[1].str() + "<br>"), std::string::npos) << (*it)[1];
    }
    EXPECT_GT(lines, 10);
  }
}

}  // namespace
