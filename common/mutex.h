// A mutex that clang's thread-safety analysis knows as a capability, and its scoped lock.
#pragma once

#include <mutex>

#include "common/thread_annotations.h"

namespace common {

// std::mutex with the capability attributes, so that GUARDED_BY(mutex) and
// REQUIRES(mutex) are checked under clang's -Wthread-safety.
class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { Inner.lock(); }
  void Unlock() RELEASE() { Inner.unlock(); }

 private:
  std::mutex Inner;
};

// Holds `mutex` for its own lifetime.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : Held(mutex) { Held.Lock(); }
  ~MutexLock() RELEASE() { Held.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& Held;
};

}  // namespace common
