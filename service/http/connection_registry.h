// The HTTP server's open connections, least recently active first, and the ceiling on their number.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace flowkeeper {

class Connection;

// Counts the open connections and orders them by their last activity, so
// that at the ceiling the one that has waited longest for its client is shed
// (idle keep-alive connections first) instead of new clients being refused.
// Thread safety: every member is guarded by Mutex; connections call in from
// the server's threads, the accept handler from any of them.
class ConnectionRegistry {
 public:
  struct Entry {
    std::weak_ptr<Connection> Owner;
    bool Shed = false;  // asked to close; no longer in the order
  };
  using Place = std::list<Entry>::iterator;

  // `resume` is called (on the thread that closes a connection) when
  // accepting was paused by RoomForOneMore and may go on.
  ConnectionRegistry(std::size_t ceiling, std::function<void()> resume);

  // A new connection, as the most recently active.
  Place Add(std::weak_ptr<Connection> connection);
  // The connection made progress: it becomes the most recently active.
  void Touch(Place place);
  // The connection is gone (from its destructor).
  void Remove(Place place);

  // True when one more connection may be accepted now. At the ceiling it
  // asks the least recently active connection to close, pauses accepting and
  // returns false; `resume` follows once a connection is gone.
  bool RoomForOneMore();
  // Calls `resume` no more (the server is stopping).
  void StopResuming();

  std::size_t Ceiling() const { return CeilingValue; }
  std::size_t Count() const;

 private:
  const std::size_t CeilingValue;
  mutable std::mutex Mutex;
  std::function<void()> Resume;  // guarded by Mutex
  std::list<Entry> Order;        // guarded by Mutex; least recently active first
  std::list<Entry> Going;        // guarded by Mutex; shed, not yet gone
  bool Paused = false;           // guarded by Mutex
};

}  // namespace flowkeeper
