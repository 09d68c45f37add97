// A text derived from immutable data once, on first use, and shared afterwards.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace flowkeeper {

// Holds one derived text (a compressed body, a JSON fragment). The first Get
// makes it; concurrent first callers wait for that one making instead of
// making their own, so the work is done at most once.
// Thread safety: Lock guards Value; every method may be called from any thread.
class OnceText {
 public:
  // The text, made by `make` when no call made it yet. An exception of
  // `make` passes to the caller and leaves the text unmade.
  std::shared_ptr<const std::string> Get(const std::function<std::string()>& make);
  // Whether the text has been made (for tests and cache statistics).
  bool Made() const;

 private:
  mutable std::mutex Lock;
  std::shared_ptr<const std::string> Value;  // guarded by Lock
};

}  // namespace flowkeeper
