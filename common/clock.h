// The one seam for time: wall-clock days for dates and files, a steady clock for intervals.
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
  // Monotonic time, for intervals and timeouts.
  virtual std::chrono::steady_clock::time_point SteadyNow() const = 0;
};

// The real clocks; lives for the whole program.
const Clock& SystemClock();

// A clock that tests set and advance; both readings move together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(double days) : Days(days) {}
  double NowAsDays() const override { return Days.load(); }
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
