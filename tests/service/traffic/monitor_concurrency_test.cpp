// Traffic monitor under concurrent use: polls on one thread while others render, read history, save and clear.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/table_header.h"
#include "service/traffic/monitor.h"
#include "tests/service/traffic/fake_fetch.h"

namespace flowkeeper {
namespace {

// Every rendering a reader sees is a whole table text: the header first and
// every line complete, whatever the poll is doing at that moment.
bool IsWholeTable(const std::string& text, const std::string& line_end) {
  const std::string header = std::string(common::kTableHeader) + line_end;
  if (text.compare(0, header.size(), header) != 0) return false;
  size_t lines = 0;
  for (size_t at = text.find(line_end); at != std::string::npos; at = text.find(line_end, at + line_end.size())) ++lines;
  return text.size() >= line_end.size() && text.compare(text.size() - line_end.size(), line_end.size(), line_end) == 0 &&
         lines >= 1;
}

TEST(MonitorConcurrencyTest, PollingWhileRenderingSavingAndClearing) {
  auto script = std::make_shared<FetchScript>();
  std::string body;
  for (int i = 0; i < 500; ++i) {
    body += "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + " 203.0.113.9 " +
            std::to_string(i + 1) + "\n";
  }
  constexpr int kPolls = 60;
  for (int poll = 0; poll < kPolls; ++poll) script->Queue(poll % 10 == 9 ? body + "bad row\n" : body);
  TTrafficMonitor monitor("127.0.0.1", "/accounting/ip.cgi", std::make_unique<FakeFetch>(script), common::SystemClock());
  monitor.AddNetwork("10.0.0.0", "255.255.0.0");

  std::atomic<bool> polling{true};
  std::atomic<int> broken{0};
  std::vector<std::thread> others;
  others.emplace_back([&] {
    while (polling) {
      if (!IsWholeTable(monitor.RenderTable(2, true), "<BR />\r")) ++broken;
    }
  });
  others.emplace_back([&] {
    while (polling) {
      for (int i = 0; i < monitor.HistoryCount(); ++i) {
        const auto entry = monitor.HistoryEntry(i);
        if (!entry->empty() && !IsWholeTable(*entry, "<BR />\r")) ++broken;
      }
    }
  });
  others.emplace_back([&] {
    int round = 0;
    while (polling) {
      std::ostringstream saved;
      monitor.SaveToStream(saved, false);
      if (!IsWholeTable(saved.str(), "\r")) ++broken;
      if (++round % 50 == 0) monitor.ClearHosts();
    }
  });
  int failed = 0;
  for (int poll = 0; poll < kPolls; ++poll) {
    try {
      monitor.Poll();
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "'' is not a valid integer value");
      ++failed;
    }
  }
  polling = false;
  for (std::thread& other : others) other.join();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(failed, kPolls / 10);
  EXPECT_EQ(monitor.HistoryCount(), kPolls);
}

}  // namespace
}  // namespace flowkeeper
