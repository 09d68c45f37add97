// TQuickList: the sorted address "=" name list with a cached, case-sensitive key index.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace flowlens {

// A list of 8-bit text lines of the form key "=" value that can keep itself
// sorted (ignoring letter case, punctuation before digits before letters),
// extended by `Keys`: the keys of the lines, sorted case-sensitively, each
// with the position of its line. `Keys` is a cache: Add empties it, Lookup
// rebuilds it when its size differs from the list's; Put, Delete, Clear and
// SetSorted leave it alone, so after them a cache of the same size may be
// stale: callers reload a list through Assign or Add, which clear it.
// Not thread-safe: the viewer uses it on the GUI thread only.
class TQuickList {
 public:
  TQuickList() = default;

  // Empties Keys, then adds the line: at the end, or at its sorted place when
  // the list is sorted (duplicates are kept). Returns the line's position.
  int Add(std::string line);
  int Count() const { return static_cast<int>(Lines.size()); }
  const std::string& Get(int index) const { return Lines.at(static_cast<size_t>(index)); }
  void Put(int index, std::string line) { Lines.at(static_cast<size_t>(index)) = std::move(line); }
  void Delete(int index) { Lines.erase(Lines.begin() + index); }
  void Clear() { Lines.clear(); }
  // Replaces every line (the list's "load"); Keys is emptied as by Add.
  void Assign(std::vector<std::string> lines);
  bool Sorted() const { return IsSorted; }
  // Switching to sorted sorts the lines (not stable: equal lines in no defined order).
  void SetSorted(bool sorted);
  int KeyCount() const { return static_cast<int>(Keys.size()); }

  static std::string_view KeyOf(std::string_view line);
  static std::string_view ValueOf(std::string_view line);

  // The value stored for `key`; empty for an unknown key. When several lines
  // have the key, the value of the one that sorts first.
  std::string Lookup(std::string_view key);
  // Sorts the list and refills Keys from it.
  void RebuildKeys();

  // The orders the list uses: text order ignoring case, and the key order
  // respecting it (lower before upper case of the same letter). Both put
  // blanks and punctuation before digits, digits before letters, and bytes
  // above 127 last, so that "a=" sorts before "a.", "a0" and "aa".
  static int CompareText(std::string_view a, std::string_view b);
  static int CompareKey(std::string_view a, std::string_view b);

 private:
  std::vector<std::string> Lines;
  // (key, position of its line), sorted by CompareKey and then by position.
  std::vector<std::pair<std::string, int>> Keys;
  bool IsSorted = false;
};

}  // namespace flowlens
