// The history of table texts of the last completed polls.
#include "service/traffic/history.h"

namespace flowkeeper {

void SnapshotHistory::Push(std::shared_ptr<const std::string> text) {
  std::shared_ptr<const std::string> dropped;  // freed after the lock is released
  std::lock_guard<std::mutex> hold(Lock);
  Entries.push_front(std::move(text));
  if (Entries.size() > kLimit) {
    dropped = std::move(Entries.back());
    Entries.pop_back();
  }
}

int SnapshotHistory::Count() const {
  std::lock_guard<std::mutex> hold(Lock);
  return static_cast<int>(Entries.size());
}

std::shared_ptr<const std::string> SnapshotHistory::Entry(int index) const {
  static const auto kEmpty = std::make_shared<const std::string>();
  std::lock_guard<std::mutex> hold(Lock);
  if (index < 0 || index >= static_cast<int>(Entries.size())) return kEmpty;
  return Entries[static_cast<size_t>(index)];
}

}  // namespace flowkeeper
