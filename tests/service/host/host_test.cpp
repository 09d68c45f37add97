// Command line, atomic file replacement and the systemd unit.
#include "service/host/command_line.h"
#include "common/file_replace.h"
#include "service/host/log_echo.h"
#include "service/host/systemd_unit.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace flowkeeper {
namespace {

namespace fs = std::filesystem;

using testsupport::ReadFile;

class TempDirTest : public testing::Test {
 protected:
  testsupport::TempDir Folder{"flowkeeper-host"};
  const fs::path& Dir = Folder.Path();
};

TEST(CommandLineTest, ParsesSwitchesInAnyCaseWithEitherPrefix) {
  struct Case {
    std::vector<std::string> arguments;
    CommandLine::Mode mode;
    bool silent;
  };
  const Case cases[] = {
      {{}, CommandLine::Mode::Run, false},
      {{"/INSTALL"}, CommandLine::Mode::Install, false},
      {{"-install", "/Silent"}, CommandLine::Mode::Install, true},
      {{"-UnInstall"}, CommandLine::Mode::Uninstall, false},
      {{"/uninstall", "-SILENT"}, CommandLine::Mode::Uninstall, true},
      {{"--help"}, CommandLine::Mode::Help, false},
      {{"--version"}, CommandLine::Mode::Version, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const CommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.Action, c.mode);
    EXPECT_EQ(line.Silent, c.silent);
  }
  const CommandLine line = ParseCommandLine(
      {"--home", "/srv/flow", "-install", "--unit-dir", "/tmp/units", "--config", "/etc/flow/Flowkeeper.ini"});
  EXPECT_EQ(line.Home, fs::path("/srv/flow"));
  EXPECT_EQ(line.UnitDir, fs::path("/tmp/units"));
  EXPECT_EQ(line.Settings, fs::path("/etc/flow/Flowkeeper.ini"));
}

TEST(CommandLineTest, RejectsBadLinesWithASentence) {
  const std::vector<std::vector<std::string>> bad = {
      {"INSTALL"}, {"--home"}, {"--config"}, {"/install", "/uninstall"}, {"--port", "80"}, {""}};
  for (const auto& arguments : bad) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    EXPECT_THROW(ParseCommandLine(arguments), std::invalid_argument);
  }
}

TEST_F(TempDirTest, ReplaceFileSwapsTheWholeFile) {
  const fs::path file = Dir / "traffic.txt";
  common::ReplaceFile(file, "first\r");
  common::ReplaceFile(file, "second\r");
  EXPECT_EQ(ReadFile(file), "second\r");
  // Nothing but the file itself is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
}

TEST_F(TempDirTest, ReplaceFileFailureLeavesNothingBehind) {
  // A folder in the file's place makes the final rename fail, also for root.
  fs::create_directories(Dir / "traffic.txt" / "inside");
  EXPECT_THROW(common::ReplaceFile(Dir / "traffic.txt", "lost\r"), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(Dir / "traffic.txt" / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
}

TEST_F(TempDirTest, ReplaceFileReportsAMissingFolder) {
  try {
    common::ReplaceFile(Dir / "no-such-folder" / "traffic.txt", "x");
    FAIL() << "expected an error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("Cannot write file"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos);
  }
}

TEST_F(TempDirTest, InstallsAndUninstallsAUnitFile) {
  const UnitRequest request{.ServiceName = "Zarudez",
                            .DisplayName = "Traffic 100%",
                            .Program = "/opt/flow keeper/flowkeeper",
                            .Home = "/var/lib/flowkeeper",
                            .UnitDir = Dir};
  const std::string installed = InstallUnit(request);
  EXPECT_NE(installed.find("systemctl daemon-reload"), std::string::npos);
  const std::string unit = ReadFile(Dir / "Zarudez.service");
  EXPECT_NE(unit.find("Description=Traffic 100%% (Flowkeeper traffic service)\n"), std::string::npos);
  EXPECT_NE(unit.find("ExecStart=\"/opt/flow keeper/flowkeeper\" --home \"/var/lib/flowkeeper\"\n"),
            std::string::npos);
  EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
  UninstallUnit(request);
  EXPECT_FALSE(fs::exists(Dir / "Zarudez.service"));
  EXPECT_THROW(UninstallUnit(request), std::runtime_error);
}

// Both forms of the unit are confined alike; they differ in the account, the writable folder
// and where the settings are.
TEST(UnitTextTest, PackagedAndInstalledUnitsDifferOnlyInAccountAndFolders) {
  struct Case {
    const char* name;
    UnitRequest request;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"packaged",
       {.DisplayName = "Zarudez",
        .Program = "/usr/sbin/flowkeeper",
        .Home = "/var/lib/flowkeeper",
        .Settings = "/etc/flowkeeper/Flowkeeper.ini",
        .User = "flowkeeper",
        .StateDirectory = "flowkeeper"},
       {"ExecStart=\"/usr/sbin/flowkeeper\" --home \"/var/lib/flowkeeper\" --config "
        "\"/etc/flowkeeper/Flowkeeper.ini\"\n",
        "User=flowkeeper\nGroup=flowkeeper\n", "StateDirectory=flowkeeper\n", "ProtectHome=yes\n"},
       {"ReadWritePaths="}},
      {"installed by root for a root-owned folder",
       {.DisplayName = "Zarudez", .Program = "/opt/fk/flowkeeper", .Home = "/opt/fk"},
       {"ExecStart=\"/opt/fk/flowkeeper\" --home \"/opt/fk\"\n", "ReadWritePaths=\"/opt/fk\"\n",
        "ProtectHome=yes\n"},
       {"User=", "StateDirectory=", "--config"}},
      {"installed for a user's folder",
       {.DisplayName = "Zarudez", .Program = "/home/ann/fk/flowkeeper", .Home = "/home/ann/fk", .User = "ann"},
       {"User=ann\n", "ReadWritePaths=\"/home/ann/fk\"\n", "ProtectHome=read-only\n"},
       {"StateDirectory="}},
  };
  const std::vector<std::string> always = {
      "Restart=on-failure\n",        "StartLimitBurst=5\n",     "UMask=0027\n",
      "NoNewPrivileges=yes\n",       "ProtectSystem=strict\n",  "PrivateTmp=yes\n",
      "PrivateDevices=yes\n",        "SystemCallFilter=@system-service\n",
      "AmbientCapabilities=CAP_NET_BIND_SERVICE\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE\n",
      "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n", "WantedBy=multi-user.target\n"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string unit = UnitText(c.request);
    for (const std::string& text : always) EXPECT_NE(unit.find(text), std::string::npos) << text << unit;
    for (const std::string& text : c.present) EXPECT_NE(unit.find(text), std::string::npos) << text << unit;
    for (const std::string& text : c.absent) EXPECT_EQ(unit.find(text), std::string::npos) << text << unit;
  }
}

// Standard error gets the lines written after the echo started, without CR, whole lines only
// until the end.
TEST_F(TempDirTest, LogEchoCopiesNewLinesToStandardError) {
  const fs::path log = Dir / "Flowkeeper.log";
  const fs::path copied = Dir / "stderr.txt";
  testsupport::WriteFile(log, "before\r\n");
  const auto append = [&](const std::string& text) { std::ofstream(log, std::ios::binary | std::ios::app) << text; };
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(copied.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  {
    LogEcho echo(log);
    append("one\r\ntw");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    append("o\r\nthree\r\n");
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);
  EXPECT_EQ(ReadFile(copied), "one\ntwo\nthree\n");
}

TEST_F(TempDirTest, AnEmptyServiceNameCannotBeInstalled) {
  const UnitRequest request{
      .ServiceName = "", .DisplayName = "Zarudez", .Program = "/usr/bin/flowkeeper", .Home = "/var/lib/flowkeeper", .UnitDir = Dir};
  EXPECT_THROW(InstallUnit(request), std::runtime_error);
}

}  // namespace
}  // namespace flowkeeper
