// The tick thread's two fixed-rate timers.
#include "service/tick_loop.h"

#include <exception>

namespace flowkeeper {

TickLoop::TickLoop(Tick poll, Tick save, std::function<void(const std::string&)> on_failure)
    : Poll{std::move(poll), boost::asio::steady_timer(Context), {}},
      Save{std::move(save), boost::asio::steady_timer(Context), {}},
      OnFailure(std::move(on_failure)) {}

TickLoop::~TickLoop() { Stop(); }

void TickLoop::Start() {
  if (Thread.joinable()) return;
  Context.restart();
  const auto now = std::chrono::steady_clock::now();
  for (Timer* timer : {&Poll, &Save}) {
    timer->Deadline = now + timer->Work.Interval;
    Arm(*timer);
  }
  Thread = std::thread([this] { Context.run(); });
}

void TickLoop::Stop() {
  if (!Thread.joinable()) return;
  Context.stop();
  Thread.join();
  Poll.Clock.cancel();
  Save.Clock.cancel();
}

void TickLoop::Arm(Timer& timer) {
  timer.Clock.expires_at(timer.Deadline);
  timer.Clock.async_wait([this, &timer](const boost::system::error_code& error) {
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
  // Fixed rate: the next deadline follows the last one; deadlines that already
  // passed while the tick ran are skipped.
  const auto now = std::chrono::steady_clock::now();
  do {
    timer.Deadline += timer.Work.Interval;
  } while (timer.Deadline <= now);
  Arm(timer);
}

}  // namespace flowkeeper
