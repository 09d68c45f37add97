// TickGuard: ends a poll tick on every way out of a scope, whatever is thrown.
#pragma once

#include <functional>
#include <utility>

namespace flowlens {

// Runs `finish` once when the guard goes out of scope: at the normal end, at
// a return, or while any exception (std:: or not) unwinds through it.
// REQUIRES: `finish` does not throw.
class TickGuard {
 public:
  explicit TickGuard(std::function<void()> finish) : Finish(std::move(finish)) {}
  ~TickGuard() { Finish(); }
  TickGuard(const TickGuard&) = delete;
  TickGuard& operator=(const TickGuard&) = delete;

 private:
  std::function<void()> Finish;
};

}  // namespace flowlens
