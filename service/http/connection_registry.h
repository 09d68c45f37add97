// The HTTP server's open connections, least recently active first, and the ceiling on their number.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <utility>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace flowkeeper {

class Connection;

// Counts the open connections and orders them by their last activity, so
// that at the ceiling the one that has waited longest for its client is shed
// (idle keep-alive connections first) instead of new clients being refused.
// Thread safety: the lists and the flags are guarded by Mutex; connections
// call in from the server's threads, the accept handler from any of them.
// Touch takes no lock: it stores the time of the activity in the entry,
// which only its own connection writes, and the order by that time is found
// when a connection has to be shed (at the ceiling, rarely).
class ConnectionRegistry {
 public:
  struct Entry {
    explicit Entry(std::weak_ptr<Connection> owner) : Owner(std::move(owner)) {}
    std::weak_ptr<Connection> Owner;
    std::atomic<std::int64_t> LastActive{0};  // monotonic microseconds
    bool Shed = false;  // guarded by Mutex; asked to close, moved to Going
  };
  using Place = std::list<Entry>::iterator;

  // `resume` is called (on the thread that closes a connection) when
  // accepting was paused by RoomForOneMore and may go on.
  ConnectionRegistry(std::size_t ceiling, std::function<void()> resume);

  // A new connection, active now.
  Place Add(std::weak_ptr<Connection> connection) EXCLUDES(Mutex);
  // The connection made progress: it is active now.
  void Touch(Place place);
  // The connection is gone (from its destructor).
  void Remove(Place place) EXCLUDES(Mutex);

  // True when one more connection may be accepted now. At the ceiling it
  // asks the least recently active connection to close, pauses accepting and
  // returns false; `resume` follows once a connection is gone.
  bool RoomForOneMore() EXCLUDES(Mutex);
  // Calls `resume` no more (the server is stopping).
  void StopResuming() EXCLUDES(Mutex);

  std::size_t Ceiling() const { return CeilingValue; }
  std::size_t Count() const EXCLUDES(Mutex);

 private:
  const std::size_t CeilingValue;
  mutable common::Mutex Mutex;
  std::function<void()> Resume GUARDED_BY(Mutex);
  std::list<Entry> Order GUARDED_BY(Mutex);  // open and not shed
  std::list<Entry> Going GUARDED_BY(Mutex);  // shed, not yet gone
  bool Paused GUARDED_BY(Mutex) = false;
};

}  // namespace flowkeeper
