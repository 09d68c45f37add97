// Small ASCII text helpers shared by the service and the viewer.
#include "common/text.h"

namespace common {

namespace {

template <typename Drop>
std::string_view TrimWhile(std::string_view text, Drop drop) {
  while (!text.empty() && drop(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && drop(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view TrimBlanks(std::string_view text) {
  return TrimWhile(text, [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

std::string_view TrimControls(std::string_view text) {
  return TrimWhile(text, [](unsigned char c) { return c <= 32; });
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace common
