// Field helpers shared by the service and the viewer.
#include "common/fields.h"

#include <algorithm>

namespace common {

std::string SplitFirst(std::string& text, char separator) {
  const size_t at = text.find(separator);
  if (at == std::string::npos) {
    std::string whole = std::move(text);
    text.clear();
    return whole;
  }
  std::string first = text.substr(0, at);
  text.erase(0, at + 1);
  return first;
}

int CountFields(std::string_view text, char separator) {
  int count = 0;
  while (true) {
    const size_t at = text.find(separator);
    const std::string_view part = text.substr(0, at);
    text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
    if (part.empty() && text.empty()) return count;
    ++count;
  }
}

std::string_view ExtractField(std::string_view text, char separator, int index) {
  if (index < 0) return {};
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) return {};
    start = at + 1;
  }
  const size_t end = text.find(separator, start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

std::string StripChar(std::string_view text, char c) {
  std::string result;
  result.reserve(text.size());
  std::copy_if(text.begin(), text.end(), std::back_inserter(result), [c](char x) { return x != c; });
  return result;
}

std::string UppercaseAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

}  // namespace common
