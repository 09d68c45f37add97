// flowkeeper names hosts from a real sshd that answers as a router, and keeps the password secret.
#include "tests/service/naming/sshd_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;
using flowkeeper::testing_sshd::Sshd;
using testsupport::ChildProcess;
using testsupport::ReadFile;

TEST(NamesEndToEnd, TheIpPageListsTheRoutersLeasesAndStaticEntries) {
  Sshd router;
  if (const std::string why = router.Start(); !why.empty()) GTEST_SKIP() << why;
  const std::filesystem::path fixtures(FLOWKEEPER_NAMING_FIXTURES);
  router.WriteOutputs(ReadFile(fixtures / "static_dns.txt"), ReadFile(fixtures / "leases.txt"));

  testsupport::TempDir home("flowkeeper-names");
  const int port = testsupport::FreePort();
  testsupport::WriteFile(home / "Flowkeeper.ini",
                         "[Settings]\nMikrotik=127.0.0.1:" + std::to_string(testsupport::FreePort()) +
                             "\nServicePort=" + std::to_string(port) + "\nMikrotikSSHUser=" + Sshd::kUser +
                             "\nMikrotikSSHPassword=" + Sshd::kPassword +
                             "\nMikrotikSSHPort=" + std::to_string(router.Port) +
                             "\nMikrotikSSHHostKey=" + router.HostKeyFingerprint + "\nDeleteSuffix=.lan\n");
  ChildProcess service(testsupport::ProgramDir() / "flowkeeper", {"--home", home.Path().string()});

  // The first refresh starts with the service; the page shows its lists once it has run.
  std::string page;
  for (int i = 0; i < 150 && page.find("Total:  6") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    page = testsupport::RunAndRead("/usr/bin/curl",
                                   {"-s", "--max-time", "5", "http://127.0.0.1:" + std::to_string(port) + "/ip"});
    EXPECT_FALSE(flowkeeper::testing_sshd::AnyCommandLineContains(Sshd::kPassword));
  }
  EXPECT_EQ(page,
            "<html><head><title>IP info from Mikrotik</title></head>"
            "DHCP Leases:<br>\r10.0.0.20=my<br>\r10.0.0.3=Nas<br>\r10.0.0.4=<br>\r"
            "Static DNS:<br>\r10.0.0.1=router<br>\r10.0.0.50=old-nas<br>\r10.0.0.9=Printer<br>\r"
            "<br>\rDHCP:   3<br>\rStatic: 3<br>\r---------------<br>\rTotal:  6<br>\r</body></html>")
      << router.ServerLog();

  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0);
  // The password stays in the settings file alone.
  for (const auto& entry : std::filesystem::directory_iterator(home.Path())) {
    if (entry.path().filename() == "Flowkeeper.ini") continue;
    EXPECT_EQ(ReadFile(entry.path()).find(Sshd::kPassword), std::string::npos) << entry.path();
  }
}

}  // namespace
