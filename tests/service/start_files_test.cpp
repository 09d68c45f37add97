// flowkeeper as a program: what a crash leaves is cleared at start, files follow the umask, a linked log stops the
// start, a start that fails leaves the home as it was.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/log_lines.h"
#include "tests/support/service_process.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ServiceProcess;
using testsupport::WriteFile;

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(StartFilesTest, TemporaryFilesOfASaveCutShortByKillAreGoneAfterTheRestart) {
  ServiceProcess service;
  service.StartRouter({"--step-ms", "1000"});
  service.Start();
  // What a SIGKILL in the middle of a save leaves: a temporary file beside the snapshot.
  WriteFile(service.Home() / "traffic.txt.q7Rt2W", "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r192.168.20.5,0,0,1");
  WriteFile(service.Home() / "2026-12.txt.Zx81aB", "IP,SendSpeed");
  service.Service().Signal(SIGKILL);
  service.Service().Wait();

  service.Start();
  for (const auto& entry : fs::directory_iterator(service.Home())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("traffic.txt.") || name.starts_with("2026-12.txt.")) << "stray file " << name;
  }
  EXPECT_NE(service.Log().find("Info: Removed traffic.txt.q7Rt2W, left behind by an interrupted save"),
            std::string::npos);
}

TEST(StartFilesTest, UnderUmask077TheSnapshotAndTheLogAreTheOwnersAlone) {
  ServiceProcess service;
  service.StartRouter({"--step-ms", "1000"});
  const mode_t old_mask = ::umask(077);  // the child inherits it, as under systemd's UMask=0077
  service.Start();
  ::umask(old_mask);
  service.Service().Signal(SIGTERM);
  ASSERT_EQ(service.Service().Wait(), 0);
  EXPECT_EQ(ModeOf(service.Home() / "traffic.txt"), 0600u);
  EXPECT_EQ(ModeOf(service.Home() / "Flowkeeper.log"), 0600u);
}

TEST(StartFilesTest, ALogThatIsASymbolicLinkStopsTheStartWithAReason) {
  ServiceProcess service;
  WriteFile(service.Home() / "victim.txt", "precious\n");
  fs::create_symlink(service.Home() / "victim.txt", service.Home() / "Flowkeeper.log");
  EXPECT_EQ(service.RunToExit(), 1);
  EXPECT_NE(ReadFile(service.Home() / "stderr.txt").find("it is a symbolic link, which the log does not follow"),
            std::string::npos)
      << ReadFile(service.Home() / "stderr.txt");
  EXPECT_EQ(ReadFile(service.Home() / "victim.txt"), "precious\n");
}

// Every file of the home but the log (and the test's own record of standard error), by name.
std::map<std::string, std::string> HomeFiles(const fs::path& home) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(home)) {
    const std::string name = entry.path().filename().string();
    if (name != "Flowkeeper.log" && name != "stderr.txt") files[name] = ReadFile(entry.path());
  }
  return files;
}

// A socket bound to a loopback-wide port for as long as it lives, as another program would hold it.
class TakenPort {
 public:
  TakenPort(int type, int port) : Socket(::socket(AF_INET, type, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::bind(Socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (type == SOCK_STREAM) {
      EXPECT_EQ(::listen(Socket, 1), 0);
    }
  }
  ~TakenPort() { ::close(Socket); }
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;

 private:
  int Socket;
};

TEST(StartFilesTest, AStartThatFailsLeavesEveryFileOfTheHomeAsItWas) {
  enum class Taken { None, ServicePort, FlowPort };
  struct Case {
    const char* Name;
    std::string Settings;  // added to [Settings]
    Taken Port;
    std::string Setting;  // named on standard error and, but for the described ServicePort lines, in the log
    std::string Value;    // named on standard error and in the log
    bool UsageFromEarlierRun;        // a usage.db written by a start that succeeded, with BillingDay=1
    bool UsageOfOneRouter = false;   // a usage.db as versions before routers wrote it, not yet converted
  };
  const int flow_port = testsupport::FreePort();
  const std::string flow = "TrafficSource=Flow\nFlowExporters=127.0.0.1\nFlowPort=" + std::to_string(flow_port) + "\n";
  const std::vector<Case> cases = {
      {"flow port out of range", "TrafficSource=Flow\nFlowPort=70000\n", Taken::None, "FlowPort", "70000", false},
      {"flow port not a number", "TrafficSource=Flow\nFlowPort=2055x\n", Taken::None, "FlowPort", "2055x", false},
      {"unknown traffic source", "TrafficSource=Netflow\n", Taken::None, "TrafficSource", "Netflow", false},
      {"exporter not an address", "TrafficSource=Flow\nFlowExporters=localhost\n", Taken::None,
       "FlowExporters", "localhost", false},
      {"unknown IPv6 treatment", flow + "IPv6Traffic=garbage\n", Taken::None, "IPv6Traffic", "garbage", false},
      {"service port taken", flow, Taken::ServicePort, "ServicePort", "tcp port ", false},
      {"flow port taken", flow, Taken::FlowPort, "FlowPort", "udp port " + std::to_string(flow_port), false},
      {"new billing day, then a bad flow port", "BillingDay=15\nTrafficSource=Flow\nFlowPort=70000\n", Taken::None,
       "FlowPort", "70000", true},
      {"a bad router name", "[Router east side]\nMikrotik=127.0.0.2\n", Taken::None, "[Router east side]",
       "\"east side\"", true},
      {"a service key in a router section, over a usage file of one router",
       "[Router east]\nMikrotik=127.0.0.2\nFlowPort=2056\n", Taken::None, "[Router east]", "FlowPort", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ServiceProcess service;
    const fs::path ini = service.Home() / "Flowkeeper.ini";
    const std::string base = ReadFile(ini);
    if (c.UsageFromEarlierRun) {
      WriteFile(ini, base + "BillingDay=1\n");
      service.Start();
      service.Service().Signal(SIGTERM);
      ASSERT_EQ(service.Service().Wait(), 0);
      ASSERT_TRUE(fs::exists(service.Home() / "usage.db"));
    } else {
      WriteFile(service.Home() / "traffic.txt", "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r192.168.20.5,0,0,1,2\r");
    }
    if (c.UsageOfOneRouter) {
      fs::copy_file(fs::path(FLOWKEEPER_USAGE_FIXTURES) / "usage-one-router.db", service.Home() / "usage.db");
    }
    WriteFile(ini, base + c.Settings);
    const std::map<std::string, std::string> before = HomeFiles(service.Home());
    const size_t logged_before = testsupport::LogTexts(service.Home() / "Flowkeeper.log").size();

    {
      std::optional<TakenPort> taken;
      if (c.Port == Taken::ServicePort) taken.emplace(SOCK_STREAM, service.Port());
      if (c.Port == Taken::FlowPort) taken.emplace(SOCK_DGRAM, flow_port);
      EXPECT_EQ(service.RunToExit(), 1);
    }

    EXPECT_EQ(HomeFiles(service.Home()), before);
    const std::string error = ReadFile(service.Home() / "stderr.txt");
    const std::vector<std::string> log = testsupport::LogTexts(service.Home() / "Flowkeeper.log");
    std::string errors;
    for (size_t i = logged_before; i < log.size(); ++i) {
      EXPECT_NE(log[i], "Info: Service started");
      if (log[i].starts_with("Error: ")) errors += log[i] + "\n";
      // A bad value ends the start before it logs anything of its own: the creation's lines, then the error.
      if (c.Port == Taken::None && !log[i].starts_with("Error: ")) {
        EXPECT_TRUE(log[i] == "Info: Starting up zarudez service" || log[i].starts_with("Info: Mikrotik "))
            << log[i];
      }
    }
    EXPECT_NE(error.find(c.Setting), std::string::npos) << error;
    EXPECT_NE(error.find(c.Value), std::string::npos) << error;
    if (c.Port != Taken::ServicePort) {
      EXPECT_NE(errors.find(c.Setting), std::string::npos) << errors;
    }
    EXPECT_NE(errors.find(c.Value), std::string::npos) << errors;
  }
}

}  // namespace
