// The record of the service's polls: counts, the last success, the last error, the last duration.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "service/pages/status_figures.h"

namespace flowkeeper {

// Written by the poll tick, read by the pages.
// Thread safety: Lock guards Figures; every method may be called from any thread.
class PollRecord {
 public:
  struct Figures {
    std::uint64_t Polls = 0;
    std::uint64_t FailedPolls = 0;
    std::optional<WallTime> LastSuccess;
    std::optional<std::chrono::steady_clock::time_point> LastSuccessSteady;
    std::optional<PollError> LastError;  // cleared by a successful poll
    std::chrono::duration<double> LastDuration{0};
  };

  // A poll that ended at `wall` / `steady` after running for `took`.
  void Succeeded(WallTime wall, std::chrono::steady_clock::time_point steady, std::chrono::duration<double> took) EXCLUDES(Lock);
  void Failed(std::string message, WallTime wall, std::chrono::duration<double> took) EXCLUDES(Lock);
  Figures Read() const EXCLUDES(Lock);

 private:
  mutable common::Mutex Lock;
  Figures Data GUARDED_BY(Lock);
};

}  // namespace flowkeeper
