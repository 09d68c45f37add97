// RouterOS "print detail" output to sorted "address=name" entries.
#include "service/naming/print_detail.h"

#include <algorithm>

#include "common/fields.h"
#include "common/line_reader.h"
#include "common/text.h"

namespace flowkeeper {

namespace {

bool IsBlank(char c) {  // codes 1 to 32: skipped between items, end an unquoted item
  const auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

// A quoted item starting at text[at] == '"'; leaves `at` after its closing quote.
std::string QuotedItem(std::string_view text, size_t& at) {
  std::string item;
  ++at;
  while (at < text.size()) {
    const size_t quote = text.find('"', at);
    if (quote == std::string_view::npos) break;
    item.append(text.substr(at, quote - at));
    at = quote + 1;
    if (at >= text.size() || text[at] != '"') return item;
    item.push_back('"');  // a doubled quote
    ++at;
  }
  item.append(text.substr(std::min(at, text.size())));
  at = text.size();
  return item;
}

std::vector<std::string> DelimitedItems(std::string_view text) {
  std::vector<std::string> items;
  size_t at = 0;
  auto skip_blanks = [&] {
    while (at < text.size() && IsBlank(text[at])) ++at;
  };
  skip_blanks();
  while (at < text.size()) {
    if (text[at] == '"') {
      items.push_back(QuotedItem(text, at));
    } else {
      const size_t start = at;
      while (at < text.size() && !IsBlank(text[at]) && text[at] != ',') ++at;
      items.emplace_back(text.substr(start, at - start));
    }
    skip_blanks();
    if (at < text.size() && text[at] == ',') {
      if (at + 1 == text.size()) items.emplace_back();
      ++at;
      skip_blanks();
    }
  }
  return items;
}

std::string ValueOf(const std::vector<std::string>& items, std::string_view key) {
  for (const std::string& item : items) {
    const size_t equals = item.find('=');
    if (equals != std::string::npos && common::EqualsIgnoreCase(std::string_view(item).substr(0, equals), key)) {
      return item.substr(equals + 1);
    }
  }
  return {};
}

}  // namespace

std::string SpacesToCommas(std::string_view text) {
  text = common::TrimControls(text);
  std::string result;
  result.reserve(text.size());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) {
      if (!result.empty()) result.push_back(',');
      result.append(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return result;
}

void ForEachRecord(std::string_view output, const std::function<void(std::string_view)>& record) {
  std::string text;
  common::LineReader lines(output.substr(0, output.find('\0')));
  std::string_view line;
  while (lines.Next(line)) {
    if (!line.empty()) {
      text.append(line);
      continue;
    }
    record(text);
    text.clear();
  }
}

std::vector<std::string> RecordItems(std::string_view record) { return DelimitedItems(SpacesToCommas(record)); }

std::string ItemValue(const std::vector<std::string>& items, std::string_view key) {
  return common::StripChar(ValueOf(items, key), '"');
}

std::string RecordFlags(const std::vector<std::string>& items) {
  const auto is_pair = [](const std::string& item) { return item.find('=') != std::string::npos; };
  const auto is_number = [](const std::string& item) {
    return !item.empty() && std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const auto first_pair = std::find_if(items.begin(), items.end(), is_pair);
  const auto number = std::find_if(std::make_reverse_iterator(first_pair), items.rend(), is_number);
  if (number == items.rend()) return {};
  std::string flags;
  for (auto item = number.base(); item != first_pair && *item != ";;;"; ++item) {
    if (std::all_of(item->begin(), item->end(), [](char c) { return c >= 'A' && c <= 'Z'; })) flags += *item;
  }
  return flags;
}

std::string EntryFromRecord(std::string_view address_key, std::string_view name_key, std::string_view items) {
  const std::vector<std::string> parts = DelimitedItems(items.substr(0, items.find('\0')));  // a NUL ends the text
  return ValueOf(parts, address_key) + "=" + common::StripChar(ValueOf(parts, name_key), '"');
}

std::vector<std::string> ParseEntries(std::string_view output, std::string_view name_key) {
  std::vector<std::string> entries;
  ForEachRecord(output, [&](std::string_view record) {
    entries.push_back(EntryFromRecord("address", name_key, SpacesToCommas(record)));
  });
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::string& a, const std::string& b) { return EntryLess(a, b); });
  return entries;
}

bool EntryLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(common::LowerAscii(x)) < static_cast<unsigned char>(common::LowerAscii(y));
  });
}

}  // namespace flowkeeper
