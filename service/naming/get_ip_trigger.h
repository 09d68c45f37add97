// The refresh thread of the host-name table.
#pragma once

#include <memory>

namespace flowkeeper {

class TGetIPS;

// Runs one TGetIPS::Refresh on a detached thread that holds a shared
// reference to the table, so the table outlives the refresh. No exception
// leaves the thread: a refresh that fails unexpectedly ends quietly. At its
// end the thread tells the table that no refresh runs any more.
class TGetIPTrigger {
 public:
  explicit TGetIPTrigger(std::shared_ptr<TGetIPS> table);

  // Starts the thread and returns at once. Throws std::system_error when no
  // thread can be started.
  void Start();

 private:
  std::shared_ptr<TGetIPS> Table;
};

}  // namespace flowkeeper
