// The record of the service's polls: counts, the last success, the last error, the last duration.
#include "service/pages/poll_record.h"

namespace flowkeeper {

void PollRecord::Succeeded(WallTime wall, std::chrono::steady_clock::time_point steady,
                           std::chrono::duration<double> took) {
  common::MutexLock hold(Lock);
  ++Data.Polls;
  Data.LastSuccess = wall;
  Data.LastSuccessSteady = steady;
  Data.LastError.reset();
  Data.LastDuration = took;
}

void PollRecord::Failed(std::string message, WallTime wall, std::chrono::duration<double> took) {
  common::MutexLock hold(Lock);
  ++Data.Polls;
  ++Data.FailedPolls;
  Data.LastError = PollError{std::move(message), wall};
  Data.LastDuration = took;
}

PollRecord::Figures PollRecord::Read() const {
  common::MutexLock hold(Lock);
  return Data;
}

}  // namespace flowkeeper
