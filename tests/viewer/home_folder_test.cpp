// The viewer's default settings folder: the program's folder when it holds Zarudez.ini, else the user's.
#include "viewer/home_folder.h"

#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QTemporaryDir>

#include <fstream>

namespace flowlens {
namespace {

namespace fs = std::filesystem;

struct HomeCase {
  std::string Name;
  bool SettingsBesideProgram;
  std::string XdgConfigHome;
  std::string Expected;  // relative to the test's folder, "program" standing for the program's
};
void PrintTo(const HomeCase& c, std::ostream* os) { *os << c.Name; }

class DefaultHomeCases : public testing::TestWithParam<HomeCase> {};

TEST_P(DefaultHomeCases, Chooses) {
  const HomeCase& c = GetParam();
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  fs::create_directory(root / "program");
  if (c.SettingsBesideProgram) std::ofstream(root / "program" / "Zarudez.ini") << "[Settings]\n";
  const std::string xdg = c.XdgConfigHome.starts_with('/') ? (root / c.XdgConfigHome.substr(1)).string() : c.XdgConfigHome;
  EXPECT_EQ(DefaultHome(root / "program", xdg, (root / "user").string()), root / c.Expected);
}

const HomeCase kHomeCases[] = {
    {"ProgramFolderWithItsSettingsFile", true, "/config", "program"},
    {"UsersConfigFolderOtherwise", false, "", "user/.config/flowlens"},
    {"XdgConfigHomeWhenSet", false, "/config", "config/flowlens"},
    {"RelativeXdgConfigHomeIsIgnored", false, "config", "user/.config/flowlens"},
};
INSTANTIATE_TEST_SUITE_P(Home, DefaultHomeCases, testing::ValuesIn(kHomeCases), testsupport::CaseName());

mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

TEST(MakeHome, MakesTheFolderAndItsParentsPrivateAndLeavesAnExistingOneAlone) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  const fs::path home = root / "user" / ".config" / "flowlens";
  ::umask(0022);
  EXPECT_EQ(MakeHome(home), "");
  EXPECT_EQ(ModeOf(home), 0700u);
  EXPECT_EQ(ModeOf(root / "user" / ".config"), 0700u);

  ::chmod(home.c_str(), 0750);
  EXPECT_EQ(MakeHome(home), "");
  EXPECT_EQ(ModeOf(home), 0750u);

  std::ofstream(root / "file") << "x";
  const std::string error = MakeHome(root / "file" / "flowlens");
  EXPECT_NE(error.find("cannot make the settings folder"), std::string::npos) << error;
}

}  // namespace
}  // namespace flowlens
