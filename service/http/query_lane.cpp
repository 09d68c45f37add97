// Expensive page requests made on a thread of their own, a bounded number at once.
#include "service/http/query_lane.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <utility>

namespace flowkeeper {

namespace {
// The lane's thread yields the processor to the HTTP threads: with nice 10
// against their 0 it gets about a tenth of a contended processor.
constexpr int kLaneNice = 10;
}  // namespace

QueryLane::QueryLane(std::size_t limit) : Limit(limit), Worker([this] { Run(); }) {}

QueryLane::~QueryLane() { Stop(); }

QueryLane::Pass QueryLane::Admit() {
  if (Admitted->fetch_add(1) >= Limit) {
    Admitted->fetch_sub(1);
    return nullptr;
  }
  // A pass that points at the count (never null) and gives its place back when dropped.
  return Pass(static_cast<void*>(Admitted.get()), [admitted = Admitted](void*) { admitted->fetch_sub(1); });
}

void QueryLane::Post(std::function<void()> job) {
  {
    common::MutexLock hold(Lock);
    if (Stopping) return;
    Jobs.push_back(std::move(job));
  }
  Wake.SignalOne();
}

void QueryLane::Stop() {
  std::deque<std::function<void()>> dropped;
  {
    common::MutexLock hold(Lock);
    Stopping = true;
    dropped.swap(Jobs);
  }
  Wake.SignalOne();
  if (Worker.joinable()) Worker.join();
  // `dropped` lets go of what the jobs held (connections, passes) here, with the lane's thread gone.
}

void QueryLane::Run() {
  // Only this thread's priority; failing to lower it costs speed, not correctness.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kLaneNice);
  pthread_setname_np(pthread_self(), "query-lane");  // found by name in benchmarks and top
  for (;;) {
    std::function<void()> job;
    {
      common::MutexLock hold(Lock);
      while (!Stopping && Jobs.empty()) Wake.Wait(Lock);
      if (Stopping) return;
      job = std::move(Jobs.front());
      Jobs.pop_front();
    }
    job();
  }
}

}  // namespace flowkeeper
