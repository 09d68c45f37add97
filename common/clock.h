// The one seam for time: wall-clock days for dates and files, wall time for stamps, a steady clock for intervals.
#pragma once

#include <atomic>
#include <chrono>

namespace common {

// Thread safety: implementations are safe to call from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  // Local wall time as days since 1899-12-30 00:00 (see days.h).
  virtual double NowAsDays() const = 0;
  // Wall time, for stamps shown to users and clients (snapshots, polls, the start).
  virtual std::chrono::system_clock::time_point WallNow() const = 0;
  // Monotonic time, for intervals and timeouts.
  virtual std::chrono::steady_clock::time_point SteadyNow() const = 0;
};

// The real clocks; lives for the whole program.
const Clock& SystemClock();

// A clock that tests set and advance; all three readings move together. Its
// days are read as UTC for WallNow (a manual clock has no time zone).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(double days) : Days(days) {}
  double NowAsDays() const override { return Days.load(); }
  std::chrono::system_clock::time_point WallNow() const override;
  std::chrono::steady_clock::time_point SteadyNow() const override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(Steady.load()));
  }
  void SetDays(double days) { Days.store(days); }
  void Advance(std::chrono::nanoseconds step);

 private:
  std::atomic<double> Days;
  std::atomic<long long> Steady{0};
};

}  // namespace common
