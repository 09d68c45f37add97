// The HTTP server's open connections, least recently active first, and the ceiling on their number.
#include "service/http/connection_registry.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "service/http/connection.h"

namespace flowkeeper {

ConnectionRegistry::ConnectionRegistry(std::size_t ceiling, std::function<void()> resume)
    : CeilingValue(ceiling), Resume(std::move(resume)) {}

namespace {

// Microseconds of the monotonic clock (read in user space, through the vDSO).
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ConnectionRegistry::Place ConnectionRegistry::Add(std::weak_ptr<Connection> connection) {
  common::MutexLock lock(Mutex);
  const Place place = Order.emplace(Order.end(), std::move(connection));
  place->LastActive.store(Now(), std::memory_order_relaxed);
  return place;
}

void ConnectionRegistry::Touch(Place place) { place->LastActive.store(Now(), std::memory_order_relaxed); }

void ConnectionRegistry::Remove(Place place) {
  std::function<void()> resume;
  {
    common::MutexLock lock(Mutex);
    (place->Shed ? Going : Order).erase(place);
    if (Paused && Order.size() + Going.size() < CeilingValue) {
      Paused = false;
      resume = Resume;
    }
  }
  if (resume) resume();
}

bool ConnectionRegistry::RoomForOneMore() {
  std::shared_ptr<Connection> oldest;
  {
    common::MutexLock lock(Mutex);
    if (Order.size() + Going.size() < CeilingValue) return true;
    Paused = true;
    if (!Order.empty()) {
      // Ties go to the earlier connection.
      const Place place = std::min_element(Order.begin(), Order.end(), [](const Entry& a, const Entry& b) {
        return a.LastActive.load(std::memory_order_relaxed) < b.LastActive.load(std::memory_order_relaxed);
      });
      place->Shed = true;
      oldest = place->Owner.lock();
      Going.splice(Going.end(), Order, place);
    }
  }
  // A connection that could not be locked is already being destroyed: its
  // Remove resumes the accepting.
  if (oldest) oldest->Shed();
  return false;
}

void ConnectionRegistry::StopResuming() {
  common::MutexLock lock(Mutex);
  Resume = nullptr;
}

std::size_t ConnectionRegistry::Count() const {
  common::MutexLock lock(Mutex);
  return Order.size() + Going.size();
}

}  // namespace flowkeeper
