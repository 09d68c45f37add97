// TQuickList: the sorted address "=" name list with a cached, case-sensitive key index.
#include "viewer/quick_list.h"

#include <algorithm>

namespace flowlens {

namespace {

// Primary weight of a byte: blanks and punctuation, then digits, then letters
// (case folded), then the bytes above 127.
int Weight(unsigned char c) {
  if (c >= '0' && c <= '9') return 0x100 + c;
  if (c >= 'a' && c <= 'z') return 0x200 + c;
  if (c >= 'A' && c <= 'Z') return 0x200 + (c - 'A' + 'a');
  if (c >= 0x80) return 0x300 + c;
  return c;
}

int ComparePrimary(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int wa = Weight(static_cast<unsigned char>(a[i]));
    const int wb = Weight(static_cast<unsigned char>(b[i]));
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

int TQuickList::CompareText(std::string_view a, std::string_view b) { return ComparePrimary(a, b); }

int TQuickList::CompareKey(std::string_view a, std::string_view b) {
  if (const int primary = ComparePrimary(a, b); primary != 0) return primary;
  // Same letters: the first difference of case decides, lower case first.
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return (a[i] >= 'a' && a[i] <= 'z') ? -1 : 1;
  }
  return 0;
}

int TQuickList::Add(std::string line) {
  Keys.clear();
  if (!IsSorted) {
    Lines.push_back(std::move(line));
    return Count() - 1;
  }
  const auto at = std::upper_bound(Lines.begin(), Lines.end(), line, [](const std::string& a, const std::string& b) {
    return CompareText(a, b) < 0;
  });
  return static_cast<int>(Lines.insert(at, std::move(line)) - Lines.begin());
}

void TQuickList::Assign(std::vector<std::string> lines) {
  Keys.clear();
  Lines = std::move(lines);
  if (IsSorted) {
    IsSorted = false;
    SetSorted(true);
  }
}

void TQuickList::SetSorted(bool sorted) {
  if (sorted && !IsSorted) {
    std::sort(Lines.begin(), Lines.end(),
              [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  }
  IsSorted = sorted;
}

std::string_view TQuickList::KeyOf(std::string_view line) { return line.substr(0, line.find('=')); }

std::string_view TQuickList::ValueOf(std::string_view line) {
  const size_t at = line.find('=');
  return at == std::string_view::npos ? std::string_view() : line.substr(at + 1);
}

std::string TQuickList::Lookup(std::string_view key) {
  if (Keys.size() != Lines.size()) RebuildKeys();
  const auto at = std::lower_bound(Keys.begin(), Keys.end(), key, [](const auto& entry, std::string_view k) {
    return CompareKey(entry.first, k) < 0;
  });
  if (at == Keys.end() || at->first != key) return {};
  return std::string(ValueOf(Lines[static_cast<size_t>(at->second)]));
}

void TQuickList::RebuildKeys() {
  SetSorted(true);
  Keys.clear();
  Keys.reserve(Lines.size());
  for (size_t i = 0; i < Lines.size(); ++i) Keys.emplace_back(std::string(KeyOf(Lines[i])), static_cast<int>(i));
  std::stable_sort(Keys.begin(), Keys.end(), [](const auto& a, const auto& b) { return CompareKey(a.first, b.first) < 0; });
}

}  // namespace flowlens
