// Waiting in tests for something another process or thread does, with a deadline.
#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Asks `done` every `step` until it is true (true) or `limit` has passed (false).
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = std::chrono::milliseconds(20));

}  // namespace testsupport
