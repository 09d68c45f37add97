// The history of table texts of the last completed polls.
#include "service/traffic/history.h"

#include <algorithm>
#include <vector>

namespace flowkeeper {

void SnapshotHistory::Push(std::shared_ptr<const std::string> text, std::chrono::system_clock::time_point time) {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->Time = time;
  snapshot->Text = std::move(text);
  // Freed after the lock is released: the dropped snapshot and the old caches.
  std::shared_ptr<const Snapshot> dropped;
  std::shared_ptr<common::OnceValue<Page>> old_whole = std::make_shared<common::OnceValue<Page>>();
  std::shared_ptr<common::OnceValue<Page>> old_text = std::make_shared<common::OnceValue<Page>>();
  std::shared_ptr<common::OnceText> old_newest = std::make_shared<common::OnceText>();
  std::vector<std::shared_ptr<const Snapshot>> beyond;  // past kDerivedTextLimit
  {
    common::MutexLock hold(Lock);
    snapshot->Seq = NextSeq++;
    Entries.push_front(std::move(snapshot));
    NewestDerived.swap(old_newest);
    WholeDerived.swap(old_whole);
    WholeText.swap(old_text);
    if (Entries.size() > kLimit) {
      dropped = std::move(Entries.back());
      Entries.pop_back();
    }
    const size_t kept = DerivedCount(Entries.begin(), Entries.end());
    beyond.assign(Entries.begin() + static_cast<std::ptrdiff_t>(kept), Entries.end());
  }
  // Outside the lock: a form being made holds its own lock meanwhile. Every
  // push clears them all, so a form made late for an old snapshot lives one poll.
  for (const auto& old : beyond) {
    old->Json.Release();
    old->DeflatedJson.Release();
  }
}

int SnapshotHistory::Count() const {
  common::MutexLock hold(Lock);
  return static_cast<int>(Entries.size());
}

std::shared_ptr<const std::string> SnapshotHistory::Entry(int index) const {
  static const auto kEmpty = std::make_shared<const std::string>();
  common::MutexLock hold(Lock);
  if (index < 0 || index >= static_cast<int>(Entries.size())) return kEmpty;
  return Entries[static_cast<size_t>(index)]->Text;
}

HistoryView SnapshotHistory::Newest() const {
  common::MutexLock hold(Lock);
  HistoryView view = ViewWithoutSnapshots();
  if (!Entries.empty()) view.Snapshots.push_back(Entries.front());
  return view;
}

HistoryView SnapshotHistory::Since(std::uint64_t since) const {
  common::MutexLock hold(Lock);
  HistoryView view = ViewWithoutSnapshots();
  if (Entries.empty()) return view;
  if (since >= Entries.front()->Seq + 1) since = 0;  // counted in another run
  // Numbers are consecutive: the newer entries are the first newest - since ones.
  const std::uint64_t newer = Entries.front()->Seq - std::min(since, Entries.front()->Seq);
  const size_t count = static_cast<size_t>(std::min<std::uint64_t>(newer, Entries.size()));
  view.Snapshots.reserve(count);
  for (size_t i = count; i-- > 0;) view.Snapshots.push_back(Entries[i]);
  return view;
}

HistoryView SnapshotHistory::ViewWithoutSnapshots() const {
  HistoryView view;
  view.NewestDerived = NewestDerived;
  view.WholeDerived = WholeDerived;
  view.WholeText = WholeText;
  if (!Entries.empty()) view.NewestSeq = Entries.front()->Seq;
  return view;
}

}  // namespace flowkeeper
