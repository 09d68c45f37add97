// The service log: line layout, appending, whole lines from many threads, errors.
#include "service/log.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

namespace flowkeeper {
namespace {

namespace fs = std::filesystem;

class LogTest : public testing::Test {
 protected:
  std::string ReadAll() const { return testsupport::ReadFile(Dir / "Flowkeeper.log"); }

  testsupport::TempDir Folder{"flowkeeper-log"};
  const fs::path& Dir = Folder.Path();
};

TEST_F(LogTest, WritesStampKindAndTextWithCrLf) {
  TSniffLogger log(Dir / "Flowkeeper.log");
  EXPECT_FALSE(fs::exists(log.FileName()));  // nothing is touched before the first line
  log.Log("Info", "Service started");
  log.Log("Error", "");
  const std::string text = ReadAll();
  const std::regex layout(
      "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} - Info: Service started\r\n"
      "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} - Error: \r\n");
  EXPECT_TRUE(std::regex_match(text, layout)) << text;
}

TEST_F(LogTest, AppendsAcrossLoggersAndNeverTruncates) {
  testsupport::WriteFile(Dir / "Flowkeeper.log", "old line\r\n");
  TSniffLogger(Dir / "Flowkeeper.log").AppendLine("one");
  TSniffLogger(Dir / "Flowkeeper.log").AppendLine("two");
  EXPECT_EQ(ReadAll(), "old line\r\none\r\ntwo\r\n");
}

TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
  InstallLog(std::make_shared<TSniffLogger>(Dir / "Flowkeeper.log"));
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string text(static_cast<size_t>(100 + t), static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) (t % 2 == 0 ? LogInfo : LogError)(text);
    });
  }
  for (std::thread& thread : threads) thread.join();
  InstallLog(nullptr);
  const std::string text = ReadAll();
  const std::regex line("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} - (Info|Error): ([a-h])\\2*\r\n");
  int count = 0;
  for (size_t start = 0; start < text.size(); ++count) {
    const size_t end = text.find("\r\n", start) + 2;
    ASSERT_TRUE(std::regex_match(text.substr(start, end - start), line)) << text.substr(start, end - start);
    start = end;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(LogTest, UnwritableFileIsReportedToTheCaller) {
  TSniffLogger log(Dir / "missing-dir" / "Flowkeeper.log");
  try {
    log.Log("Info", "x");
    FAIL() << "expected an error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("Cannot open log file"), std::string::npos);
  }
}

TEST_F(LogTest, LoggingWithoutAnInstalledLogIsAnError) {
  InstallLog(nullptr);
  EXPECT_THROW(LogInfo("x"), std::logic_error);
}

}  // namespace
}  // namespace flowkeeper
