// A tick thread: fixed-rate ticks run one at a time on a thread of their own.
#pragma once

#include "common/clock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace flowkeeper {

// Runs fixed-rate ticks serially on one thread of its own: a tick never
// overlaps another, and ticks missed while one ran long are dropped, not
// queued. An exception escaping a tick goes to `on_failure` (the service
// reports it and the next tick runs as usual). Deadlines are kept on the
// clock's steady time (`clock` outlives the loop). Start and Stop are called
// from one controlling thread; Stop waits for a running tick to end.
// Restartable.
class TickLoop {
 public:
  struct Tick {
    std::chrono::milliseconds Interval;
    std::function<void()> Run;
  };

  TickLoop(std::vector<Tick> ticks, std::function<void(const std::string&)> on_failure,
           const common::Clock& clock);
  TickLoop(Tick poll, Tick save, std::function<void(const std::string&)> on_failure,
           const common::Clock& clock);
  ~TickLoop();

  void Start();
  void Stop();

  // The deadline after `deadline` at the fixed rate `interval`, skipping every
  // one that is not later than `now` (those ticks are dropped, not queued).
  static std::chrono::steady_clock::time_point NextDeadline(std::chrono::steady_clock::time_point deadline,
                                                            std::chrono::milliseconds interval,
                                                            std::chrono::steady_clock::time_point now);

 private:
  struct Timer {
    Tick Work;
    boost::asio::steady_timer Waiter;
    std::chrono::steady_clock::time_point Deadline;
  };
  void Arm(Timer& timer);
  void Fire(Timer& timer);

  const common::Clock& Clock;
  boost::asio::io_context Context;
  std::list<Timer> Timers;  // a list: each timer's wait refers to it
  std::function<void(const std::string&)> OnFailure;
  std::thread Thread;  // joinable while started
};

}  // namespace flowkeeper
