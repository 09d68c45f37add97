// Command line, atomic file replacement and the systemd unit.
#include "service/command_line.h"
#include "common/file_replace.h"
#include "service/systemd_unit.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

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
  const CommandLine line = ParseCommandLine({"--home", "/srv/flow", "-install", "--unit-dir", "/tmp/units"});
  EXPECT_EQ(line.Home, fs::path("/srv/flow"));
  EXPECT_EQ(line.UnitDir, fs::path("/tmp/units"));
}

TEST(CommandLineTest, RejectsBadLinesWithASentence) {
  const std::vector<std::vector<std::string>> bad = {
      {"INSTALL"}, {"--home"}, {"/install", "/uninstall"}, {"--port", "80"}, {""}};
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
  UnitRequest request{"Zarudez", "Traffic 100%", "/opt/flow keeper/flowkeeper", "/var/lib/flowkeeper", Dir,
                      false};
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

TEST_F(TempDirTest, AnEmptyServiceNameCannotBeInstalled) {
  UnitRequest request{"", "Zarudez", "/usr/bin/flowkeeper", "/var/lib/flowkeeper", Dir, false};
  EXPECT_THROW(InstallUnit(request), std::runtime_error);
}

}  // namespace
}  // namespace flowkeeper
