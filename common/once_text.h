// A value derived from immutable data once, on first use, and shared afterwards.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace common {

// Holds one derived value (a compressed body or piece, a JSON fragment). The
// first Get makes it; concurrent first callers wait for that one making
// instead of making their own, so the work is done at most once.
// Thread safety: Lock guards Value; every method may be called from any thread.
template <class T>
class OnceValue {
 public:
  // The value, made by `make` when no call made it yet. An exception of
  // `make` passes to the caller and leaves the value unmade.
  std::shared_ptr<const T> Get(const std::function<T()>& make) EXCLUDES(Lock) {
    // Held while making: a second caller waits for the first one's result.
    common::MutexLock hold(Lock);
    if (!Value) {
      T value = make();
      if constexpr (std::is_same_v<T, std::string>) value.shrink_to_fit();
      Value = std::make_shared<const T>(std::move(value));
    }
    return Value;
  }

  // Forgets the value (the next Get makes it again) and hands it over, so
  // that the caller lets go of it where it chooses.
  std::shared_ptr<const T> Release() EXCLUDES(Lock) {
    common::MutexLock hold(Lock);
    return std::move(Value);
  }

  // Whether the value has been made (for tests and cache statistics).
  bool Made() const EXCLUDES(Lock) {
    common::MutexLock hold(Lock);
    return Value != nullptr;
  }

 private:
  mutable common::Mutex Lock;
  std::shared_ptr<const T> Value GUARDED_BY(Lock);
};

using OnceText = OnceValue<std::string>;

}  // namespace common
