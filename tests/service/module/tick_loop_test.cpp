// The tick thread: fixed rate, ticks never overlap, missed ticks dropped, failures reported.
#include "service/module/tick_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace flowkeeper {
namespace {

using std::chrono::milliseconds;

TEST(TickLoopTest, RunsBothTicksSeriallyAtTheirRates) {
  std::atomic<int> polls{0};
  std::atomic<int> saves{0};
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  const auto work = [&](std::atomic<int>& counter) {
    if (running.fetch_add(1) != 0) overlapped = true;
    std::this_thread::sleep_for(milliseconds(2));
    ++counter;
    running.fetch_sub(1);
  };
  TickLoop loop({milliseconds(10), [&] { work(polls); }}, {milliseconds(35), [&] { work(saves); }},
                [](const std::string&) {}, common::SystemClock());
  loop.Start();
  std::this_thread::sleep_for(milliseconds(400));
  loop.Stop();
  EXPECT_FALSE(overlapped);
  // Loose bounds: the machine may be busy, but both ticks keep their rhythm.
  EXPECT_GT(polls.load(), 10);
  EXPECT_LE(polls.load(), 41);
  EXPECT_GT(saves.load(), 3);
  EXPECT_LE(saves.load(), 12);
}

TEST(TickLoopTest, DropsTicksMissedWhileOneRanLong) {
  std::vector<std::chrono::steady_clock::time_point> starts;
  std::mutex starts_mutex;
  TickLoop loop(
      {milliseconds(20),
       [&] {
         std::lock_guard<std::mutex> guard(starts_mutex);
         starts.push_back(std::chrono::steady_clock::now());
         if (starts.size() == 1) std::this_thread::sleep_for(milliseconds(200));
       }},
      {std::chrono::hours(1), [] {}}, [](const std::string&) {}, common::SystemClock());
  loop.Start();
  std::this_thread::sleep_for(milliseconds(330));
  loop.Stop();
  std::lock_guard<std::mutex> guard(starts_mutex);
  ASSERT_GE(starts.size(), 2u);
  // After the long tick no burst of queued ticks follows: the next one waits
  // for the next slot of the fixed rate.
  EXPECT_GE(starts[1] - starts[0], milliseconds(200));
  for (size_t i = 2; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], milliseconds(5));
  EXPECT_LE(starts.size(), 9u);
}

TEST(TickLoopTest, NextDeadlineKeepsTheRateAndSkipsPassedSlots) {
  using Time = std::chrono::steady_clock::time_point;
  const Time start{std::chrono::seconds(100)};
  const struct {
    const char* name;
    milliseconds now_after_start;
    milliseconds expected_after_start;
  } cases[] = {
      {"a short tick: the next slot", milliseconds(1003), milliseconds(2000)},
      {"a tick that ends just before the next slot", milliseconds(1999), milliseconds(2000)},
      {"a tick that ends on the next slot: that slot is dropped", milliseconds(2000), milliseconds(3000)},
      {"a long tick: every passed slot is dropped", milliseconds(4500), milliseconds(5000)},
      {"a clock that went back: the next slot", milliseconds(0), milliseconds(2000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tick was due at start + 1 s.
    EXPECT_EQ(TickLoop::NextDeadline(start + milliseconds(1000), milliseconds(1000), start + c.now_after_start),
              start + c.expected_after_start);
  }
}

TEST(TickLoopTest, ReportsFailuresAndKeepsTicking) {
  std::atomic<int> calls{0};
  std::mutex messages_mutex;
  std::vector<std::string> messages;
  TickLoop loop({milliseconds(10),
                 [&] {
                   if (++calls == 1) throw std::runtime_error("Cannot write file traffic.txt: No space left");
                 }},
                {std::chrono::hours(1), [] {}},
                [&](const std::string& message) {
                  std::lock_guard<std::mutex> guard(messages_mutex);
                  messages.push_back(message);
                },
                common::SystemClock());
  loop.Start();
  std::this_thread::sleep_for(milliseconds(150));
  loop.Stop();
  EXPECT_GT(calls.load(), 3);
  std::lock_guard<std::mutex> guard(messages_mutex);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Cannot write file traffic.txt: No space left");
}

TEST(TickLoopTest, StopsAndStartsAgain) {
  std::atomic<int> calls{0};
  TickLoop loop({milliseconds(5), [&] { ++calls; }}, {std::chrono::hours(1), [] {}}, [](const std::string&) {},
                common::SystemClock());
  loop.Start();
  std::this_thread::sleep_for(milliseconds(60));
  loop.Stop();
  const int after_stop = calls.load();
  std::this_thread::sleep_for(milliseconds(60));
  EXPECT_EQ(calls.load(), after_stop);
  loop.Start();
  std::this_thread::sleep_for(milliseconds(60));
  loop.Stop();
  EXPECT_GT(calls.load(), after_stop);
}

}  // namespace
}  // namespace flowkeeper
