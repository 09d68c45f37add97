// Mutexes the compiler can check: std::mutex and std::shared_mutex wrapped with clang's capability attributes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "common/thread_annotations.h"

namespace common {

// An exclusive lock. Members it guards are marked GUARDED_BY(it), functions
// that need it held REQUIRES(it), functions that take it EXCLUDES(it); clang's
// -Wthread-safety then checks every access.
class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { Native.lock(); }
  void Unlock() RELEASE() { Native.unlock(); }

 private:
  friend class CondVar;
  std::mutex Native;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : Held(mutex) { Held.Lock(); }
  ~MutexLock() RELEASE() { Held.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& Held;
};

// A condition variable waited on under a Mutex. Wait in a loop over the
// condition, written where the analysis sees the lock held:
//   while (!Done && Changed.WaitUntil(Lock, deadline)) {}
//   while (!Done) Changed.Wait(Lock);
class CondVar {
 public:
  // Releases `mutex` while waiting, until signalled (or woken spuriously),
  // and holds it again on return.
  void Wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.Native, std::adopt_lock);
    Changed.wait(lock);
    lock.release();
  }
  // Releases `mutex` while waiting, until signalled or `deadline`, and holds
  // it again on return; false when the deadline passed.
  bool WaitUntil(Mutex& mutex, std::chrono::steady_clock::time_point deadline) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.Native, std::adopt_lock);
    const bool woken = Changed.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  void SignalOne() { Changed.notify_one(); }
  void SignalAll() { Changed.notify_all(); }

 private:
  std::condition_variable Changed;
};

// A lock that many readers or one writer hold.
class CAPABILITY("shared mutex") SharedMutex {
 public:
  void Lock() ACQUIRE() { Native.lock(); }
  void Unlock() RELEASE() { Native.unlock(); }
  void LockShared() ACQUIRE_SHARED() { Native.lock_shared(); }
  void UnlockShared() RELEASE_SHARED() { Native.unlock_shared(); }

 private:
  std::shared_mutex Native;
};

// Holds a SharedMutex alone for its scope.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) ACQUIRE(mutex) : Held(mutex) { Held.Lock(); }
  ~WriterLock() RELEASE() { Held.Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& Held;
};

// Holds a SharedMutex shared with other readers for its scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : Held(mutex) { Held.LockShared(); }
  ~ReaderLock() RELEASE() { Held.UnlockShared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& Held;
};

}  // namespace common
