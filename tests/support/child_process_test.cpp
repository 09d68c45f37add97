// Tests of the test helper that runs programs: start failures, standard error to a file, no orphans.
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

namespace testsupport {
namespace {

TEST(ChildProcess, AProgramThatCannotStartThrowsWithTheReason) {
  try {
    ChildProcess process("/nonexistent/program", {});
    FAIL() << "started a missing program";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Cannot start /nonexistent/program: No such file or directory");
  }
}

TEST(ChildProcess, ReadsStandardOutputAndWritesStandardErrorToAFile) {
  const TempDir dir("child-process");
  ChildProcess process("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, dir / "stderr.txt");
  EXPECT_EQ(process.ReadLine(), "out");
  EXPECT_EQ(process.Wait(), 3);
  EXPECT_EQ(ReadFile(dir / "stderr.txt"), "err\n");
}

// The kernel kills the child when the thread that started it ends, as it does when a test process dies.
TEST(ChildProcess, DiesWithTheThreadThatStartedIt) {
  std::unique_ptr<ChildProcess> process;
  std::thread([&] { process = std::make_unique<ChildProcess>("/bin/sleep", std::vector<std::string>{"60"}); }).join();
  EXPECT_EQ(process->Wait(), 128 + SIGKILL);
}

}  // namespace
}  // namespace testsupport
