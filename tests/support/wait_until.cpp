// Waiting in tests with a deadline.
#include "tests/support/wait_until.h"

#include <thread>

namespace testsupport {

// done is asked before any sleep, so a condition already true returns at once; the deadline is
// checked only after a false answer, so even a zero limit asks done once.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace testsupport
