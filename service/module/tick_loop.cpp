// A tick thread's fixed-rate timers.
#include "service/module/tick_loop.h"

#include <exception>

namespace flowkeeper {

TickLoop::TickLoop(std::vector<Tick> ticks, std::function<void(const std::string&)> on_failure,
                   const common::Clock& clock)
    : Clock(clock), OnFailure(std::move(on_failure)) {
  for (Tick& tick : ticks) Timers.push_back(Timer{std::move(tick), boost::asio::steady_timer(Context), {}});
}

TickLoop::TickLoop(Tick poll, Tick save, std::function<void(const std::string&)> on_failure,
                   const common::Clock& clock)
    : TickLoop(std::vector<Tick>{std::move(poll), std::move(save)}, std::move(on_failure), clock) {}

TickLoop::~TickLoop() { Stop(); }

void TickLoop::Start() {
  if (Thread.joinable()) return;
  Context.restart();
  const auto now = Clock.SteadyNow();
  for (Timer& timer : Timers) {
    timer.Deadline = now + timer.Work.Interval;
    Arm(timer);
  }
  Thread = std::thread([this] { Context.run(); });
}

void TickLoop::Stop() {
  if (!Thread.joinable()) return;
  Context.stop();
  Thread.join();
  for (Timer& timer : Timers) timer.Waiter.cancel();
}

void TickLoop::Arm(Timer& timer) {
  // The wait is measured on the clock; the timer itself waits in real time.
  timer.Waiter.expires_after(timer.Deadline - Clock.SteadyNow());
  timer.Waiter.async_wait([this, &timer](const boost::system::error_code& error) {
    if (!error) Fire(timer);
  });
}

void TickLoop::Fire(Timer& timer) {
  try {
    timer.Work.Run();
  } catch (const std::exception& error) {
    OnFailure(error.what());
  } catch (...) {
    OnFailure("unknown error");
  }
  timer.Deadline = NextDeadline(timer.Deadline, timer.Work.Interval, Clock.SteadyNow());
  Arm(timer);
}

std::chrono::steady_clock::time_point TickLoop::NextDeadline(std::chrono::steady_clock::time_point deadline,
                                                             std::chrono::milliseconds interval,
                                                             std::chrono::steady_clock::time_point now) {
  // Fixed rate: the next deadline follows the last one, not the tick's end.
  deadline += interval;
  if (deadline <= now) deadline += ((now - deadline) / interval + 1) * interval;
  return deadline;
}

}  // namespace flowkeeper
