// The history of table texts: the snapshots of the last 100 completed polls, newest first.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace flowkeeper {

// Shared, immutable snapshots, entry 0 the newest, at most kLimit entries.
// Locking: `Lock` guards Entries and is held only for an insert and trim or
// for one read; callers never hold the host table's Lock at the same time.
// Entries are handed out as shared pointers, so readers keep a snapshot alive
// without copying it while newer ones push it out.
class SnapshotHistory {
 public:
  static constexpr int kLimit = 100;

  // Inserts `text` as entry 0 and drops the oldest entry beyond kLimit.
  void Push(std::shared_ptr<const std::string> text);
  int Count() const;
  // Entry `index`; never null: an empty text when `index` is negative or not
  // less than Count().
  std::shared_ptr<const std::string> Entry(int index) const;

 private:
  mutable std::mutex Lock;
  std::deque<std::shared_ptr<const std::string>> Entries;  // guarded by Lock
};

}  // namespace flowkeeper
