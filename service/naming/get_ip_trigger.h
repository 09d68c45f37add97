// The refresh thread of the host-name table.
#pragma once

#include <thread>

namespace flowkeeper {

class TGetIPS;

// One thread that runs one TGetIPS::Refresh. No exception leaves the thread:
// a refresh that fails unexpectedly ends quietly. At its end the thread tells
// the table that no refresh runs any more. The table owns its trigger and
// outlives it; the destructor waits for the thread to end.
class TGetIPTrigger {
 public:
  explicit TGetIPTrigger(TGetIPS& table);
  TGetIPTrigger(const TGetIPTrigger&) = delete;
  TGetIPTrigger& operator=(const TGetIPTrigger&) = delete;
  ~TGetIPTrigger();

  // Starts the thread and returns at once. Throws std::system_error when no
  // thread can be started. REQUIRES: called once.
  void Start();

 private:
  TGetIPS& Table;
  std::thread Thread;
};

}  // namespace flowkeeper
