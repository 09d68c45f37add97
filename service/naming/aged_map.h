// A map whose entries are kept in the order they were last touched, bounded in count and age.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <unordered_map>
#include <utility>

namespace flowkeeper {

// Key -> Value with the time each key was last touched. Touch moves a key to
// the newest end; at Capacity the oldest key makes room; Expire drops keys
// not touched since a time. Every operation is O(1) but Expire, which is
// O(keys dropped). Not thread-safe: its owner locks it.
template <typename Key, typename Value, typename Hash>
class AgedMap {
 public:
  using Time = std::chrono::steady_clock::time_point;
  struct Entry {
    Key Id;
    Value Data;
    Time Touched;
  };

  explicit AgedMap(size_t capacity) : Capacity(capacity) {}

  // Sets `key` to `value`, touched at `now`.
  void Touch(const Key& key, Value value, Time now) {
    const auto found = Index.find(key);
    if (found != Index.end()) {
      found->second->Data = std::move(value);
      found->second->Touched = now;
      Order.splice(Order.end(), Order, found->second);
      return;
    }
    if (Index.size() >= Capacity) {
      Index.erase(Order.front().Id);
      Order.pop_front();
    }
    Order.push_back(Entry{key, std::move(value), now});
    Index.emplace(key, std::prev(Order.end()));
  }

  // Drops the keys last touched before `oldest`.
  void Expire(Time oldest) {
    while (!Order.empty() && Order.front().Touched < oldest) {
      Index.erase(Order.front().Id);
      Order.pop_front();
    }
  }

  // The entry of `key`, or null.
  const Entry* Find(const Key& key) const {
    const auto found = Index.find(key);
    return found == Index.end() ? nullptr : &*found->second;
  }

  // Entries from the oldest touched to the newest.
  const std::list<Entry>& Entries() const { return Order; }
  size_t Size() const { return Index.size(); }

 private:
  const size_t Capacity;
  std::list<Entry> Order;  // oldest touched first
  std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> Index;
};

}  // namespace flowkeeper
