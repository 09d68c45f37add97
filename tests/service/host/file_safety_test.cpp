// Files of the service: modes from the umask, temporary files of interrupted saves, no log through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/file_replace.h"
#include "service/host/interrupted_saves.h"
#include "service/log.h"
#include "tests/support/temp_dir.h"

namespace flowkeeper {
namespace {

namespace fs = std::filesystem;
using common::ReplaceFile;
using common::TemporaryTarget;
using testsupport::ReadFile;
using testsupport::WriteFile;

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Sets the umask for one scope; the tests run on one thread.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : Old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(Old); }

 private:
  mode_t Old;
};

TEST(FileSafetyTest, ReplacedFilesTakeTheirModeFromTheUmask) {
  testsupport::TempDir dir;
  for (const auto& [mask, mode] : {std::pair<mode_t, mode_t>{077, 0600}, {022, 0644}, {027, 0640}, {002, 0664}}) {
    SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
    const ScopedUmask scoped(mask);
    ReplaceFile(dir / "traffic.txt", "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r");
    EXPECT_EQ(ModeOf(dir / "traffic.txt"), mode);
    TSniffLogger log(dir / ("log-" + std::to_string(mask)));
    log.AppendLine("line");
    EXPECT_EQ(ModeOf(log.FileName()), mode & 0644);
  }
}

TEST(FileSafetyTest, TemporaryTargetRecognisesOnlyTheTemporaryFilesForm) {
  struct Case {
    const char* name;
    const char* target;
  };
  for (const Case& c : {Case{"traffic.txt.a1B2c3", "traffic.txt"}, Case{"2026-3.txt.ZZZZZZ", "2026-3.txt"},
                        Case{"traffic.txt", ""}, Case{"traffic.txt.a1B2c", ""}, Case{"traffic.txt.a1B2c!", ""},
                        Case{"traffic.txt-a1B2c3", ""}, Case{".a1B2c3", ""}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TemporaryTarget(c.name), c.target);
  }
}

TEST(FileSafetyTest, InterruptedSavesAreRemovedAndNothingElse) {
  testsupport::TempDir dir;
  InstallLog(std::make_shared<TSniffLogger>(dir / "Flowkeeper.log"));
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directory(elsewhere);
  WriteFile(elsewhere / "kept.txt", "not ours");
  for (const char* stale : {"traffic.txt.Ab12Cd", "2026-3.txt.xY9z8W"}) WriteFile(dir / stale, "IP,Send");
  const char* kept[] = {"traffic.txt", "Flowkeeper.ini.abcdef", "notes.txt.abcdef", "traffic.txt.abc"};
  for (const char* name : kept) WriteFile(dir / name, "keep");
  fs::create_symlink(elsewhere / "kept.txt", dir / "traffic.txt.LINK01");
  fs::create_directory(dir / "traffic.txt.DIR001");

  RemoveInterruptedSaves(dir.Path());
  InstallLog(nullptr);

  EXPECT_FALSE(fs::exists(dir / "traffic.txt.Ab12Cd"));
  EXPECT_FALSE(fs::exists(dir / "2026-3.txt.xY9z8W"));
  for (const char* name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::is_symlink(dir / "traffic.txt.LINK01"));
  EXPECT_EQ(ReadFile(elsewhere / "kept.txt"), "not ours");
  EXPECT_TRUE(fs::is_directory(dir / "traffic.txt.DIR001"));
  const std::string log = ReadFile(dir / "Flowkeeper.log");
  EXPECT_NE(log.find("Info: Removed traffic.txt.Ab12Cd, left behind by an interrupted save\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Info: Removed 2026-3.txt.xY9z8W, left behind by an interrupted save\r\n"), std::string::npos);
}

TEST(FileSafetyTest, ALogThatIsALinkIsRefusedAndItsTargetUntouched) {
  testsupport::TempDir dir;
  WriteFile(dir / "victim.txt", "precious\n");
  fs::create_symlink(dir / "victim.txt", dir / "Flowkeeper.log");
  TSniffLogger log(dir / "Flowkeeper.log");
  try {
    log.Log("Info", "Starting up zarudez service");
    FAIL() << "a line was written through the link";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open log file " + (dir / "Flowkeeper.log").string() +
                                             ": it is a symbolic link, which the log does not follow");
  }
  EXPECT_EQ(ReadFile(dir / "victim.txt"), "precious\n");
}

}  // namespace
}  // namespace flowkeeper
