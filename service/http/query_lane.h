// Expensive page requests (usage queries, long histories) made on a thread of their own, a bounded number at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace flowkeeper {

// One thread, at a lower scheduling priority than the HTTP threads, runs the
// jobs posted to it in order, so that a slow query neither holds up an HTTP
// thread nor takes the processor from the cheap pages. Admit bounds the
// queries in the lane: being made, waiting, or made and still being sent.
// Thread safety: every method may be called from any thread; Lock guards the
// queue and the stop flag.
class QueryLane {
 public:
  // A pass lets one query in; the query counts until the pass is dropped.
  using Pass = std::shared_ptr<void>;

  explicit QueryLane(std::size_t limit);
  ~QueryLane();  // as Stop
  QueryLane(const QueryLane&) = delete;
  QueryLane& operator=(const QueryLane&) = delete;

  // A pass, or null when `limit` queries hold one already.
  Pass Admit();
  // Runs `job` on the lane's thread after the jobs posted before it; a job
  // posted after Stop is dropped.
  void Post(std::function<void()> job) EXCLUDES(Lock);
  // Drops the jobs not begun, waits for the running one and joins the thread.
  void Stop() EXCLUDES(Lock);

 private:
  void Run() EXCLUDES(Lock);

  const std::size_t Limit;
  // Shared with the passes, which may outlive the lane (an answer still being sent).
  const std::shared_ptr<std::atomic<std::size_t>> Admitted = std::make_shared<std::atomic<std::size_t>>(0);
  common::Mutex Lock;
  common::CondVar Wake;
  std::deque<std::function<void()>> Jobs GUARDED_BY(Lock);
  bool Stopping GUARDED_BY(Lock) = false;
  std::thread Worker;
};

}  // namespace flowkeeper
