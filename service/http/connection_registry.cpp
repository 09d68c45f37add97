// The HTTP server's open connections, least recently active first, and the ceiling on their number.
#include "service/http/connection_registry.h"

#include <utility>

#include "service/http/connection.h"

namespace flowkeeper {

ConnectionRegistry::ConnectionRegistry(std::size_t ceiling, std::function<void()> resume)
    : CeilingValue(ceiling), Resume(std::move(resume)) {}

ConnectionRegistry::Place ConnectionRegistry::Add(std::weak_ptr<Connection> connection) {
  common::MutexLock lock(Mutex);
  return Order.insert(Order.end(), Entry{std::move(connection), false});
}

void ConnectionRegistry::Touch(Place place) {
  common::MutexLock lock(Mutex);
  if (!place->Shed) Order.splice(Order.end(), Order, place);
}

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
      const Place place = Order.begin();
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
