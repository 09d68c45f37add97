// The history of table texts: the snapshots of the last 100 completed polls, newest first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "common/once_text.h"
#include "service/traffic/snapshot.h"

namespace flowkeeper {

class Page;  // service/http/page.h

// Snapshots newer than a number, taken together under one lock, with the
// caches of forms derived from the history as it stood then: they are
// replaced by every push, so a cached form never outlives its history.
struct HistoryView {
  std::vector<std::shared_ptr<const Snapshot>> Snapshots;  // oldest first
  std::uint64_t NewestSeq = 0;              // of the newest held snapshot, 0 when none
  std::shared_ptr<common::OnceText> NewestDerived;  // a form of the newest snapshot alone (the "/" body)
  std::shared_ptr<common::OnceValue<Page>> WholeDerived;  // a form of all held snapshots (the deflated "/history")
  std::shared_ptr<common::OnceValue<Page>> WholeText;     // all held snapshots as text pieces (the "/history" body)
};

// Shared, immutable snapshots, entry 0 the newest, at most kLimit entries,
// numbered 1, 2, ... in the order of their pushes.
// Locking: `Lock` guards Entries, NextSeq and the caches and is held
// only for an insert and trim or for one read; callers never hold the host
// table's Lock at the same time. Entries are handed out as shared pointers,
// so readers keep a snapshot alive without copying it while newer ones push
// it out.
class SnapshotHistory {
 public:
  static constexpr int kLimit = 100;
  // Forms derived from a snapshot for the JSON pages (its JSON text and that
  // compressed) are kept only for the newest snapshots whose table texts
  // together stay within this size (always the newest one): 100 snapshots of
  // 20 000 hosts would otherwise hold 150 MB of JSON. The pages send no more
  // snapshots in one answer either.
  static constexpr std::size_t kDerivedTextLimit = 4 * 1024 * 1024;

  // Inserts `text`, made at `time`, as entry 0 with the next number, drops
  // the oldest entry beyond kLimit and the JSON forms of the snapshots beyond
  // kDerivedTextLimit.
  void Push(std::shared_ptr<const std::string> text, std::chrono::system_clock::time_point time) EXCLUDES(Lock);
  int Count() const EXCLUDES(Lock);
  // The text of entry `index`; never null: an empty text when `index` is
  // negative or not less than Count().
  std::shared_ptr<const std::string> Entry(int index) const EXCLUDES(Lock);
  // The held snapshots whose number is greater than `since`, oldest first;
  // all of them when `since` is 0 or greater than the newest number (a
  // client that counted in an earlier run of the service).
  HistoryView Since(std::uint64_t since) const EXCLUDES(Lock);
  // The newest snapshot alone (none when the history is empty) with the caches.
  HistoryView Newest() const EXCLUDES(Lock);

 private:
  // The newest number and the caches.
  HistoryView ViewWithoutSnapshots() const REQUIRES(Lock);

  mutable common::Mutex Lock;
  std::deque<std::shared_ptr<const Snapshot>> Entries GUARDED_BY(Lock);  // front = newest
  std::uint64_t NextSeq GUARDED_BY(Lock) = 1;
  std::shared_ptr<common::OnceText> NewestDerived GUARDED_BY(Lock) = std::make_shared<common::OnceText>();
  std::shared_ptr<common::OnceValue<Page>> WholeDerived GUARDED_BY(Lock) = std::make_shared<common::OnceValue<Page>>();
  std::shared_ptr<common::OnceValue<Page>> WholeText GUARDED_BY(Lock) = std::make_shared<common::OnceValue<Page>>();
};

// How many of the shared snapshot pointers from `newest` to `end` (newest
// first) lie within SnapshotHistory::kDerivedTextLimit: the newest one always.
template <class NewestFirst>
std::size_t DerivedCount(NewestFirst newest, NewestFirst end) {
  std::size_t count = 0;
  std::size_t text = 0;
  for (; newest != end; ++newest) {
    text += (*newest)->Text->size();
    if (count > 0 && text > SnapshotHistory::kDerivedTextLimit) break;
    ++count;
  }
  return count;
}

}  // namespace flowkeeper
