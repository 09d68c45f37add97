// flowkeeper as a program: what a crash leaves is cleared at start, files follow the umask, a linked log stops the start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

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

}  // namespace
