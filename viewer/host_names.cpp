// The host-name list: turning a name source's lines into address "=" name entries.
#include "viewer/host_names.h"

#include "common/fields.h"
#include "common/text.h"
#include "viewer/page_lines.h"

namespace flowlens {

namespace {

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not valid there.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return 0;
  }
  return length;
}

}  // namespace

std::string CutCharacters(std::string_view text, int count) {
  size_t end = 0;
  for (int n = 0; n < count && end < text.size(); ++n) {
    const size_t length = Utf8SequenceLength(text, end);
    if (length == 0) return std::string(text.substr(0, static_cast<size_t>(count)));
    end += length;
  }
  // The rest must be valid UTF-8 too, or the text is 8-bit text cut by bytes.
  for (size_t i = end; i < text.size();) {
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return std::string(text.substr(0, static_cast<size_t>(count)));
    i += length;
  }
  return std::string(text.substr(0, end));
}

std::vector<QString> DisplayNames(const std::vector<HostLine>& hosts, TQuickList& names) {
  std::vector<QString> display;
  display.reserve(hosts.size());
  for (const HostLine& host : hosts) display.push_back(DecodeText(names.Lookup(host.Address)));
  return display;
}

void TidyHostNames(TQuickList& names) {
  for (int i = names.Count() - 1; i >= 0; --i) {
    const std::string_view cut = CutAtTag(names.Get(i));
    const std::string_view key = common::TrimControls(common::ExtractField(cut, '=', 0));
    const std::string_view value = common::TrimControls(common::ExtractField(cut, '=', 1));
    if (value.empty()) {
      names.Delete(i);
    } else {
      names.Put(i, std::string(key) + "=" + CutCharacters(value, kNameLength));
    }
  }
  names.SetSorted(true);
}

}  // namespace flowlens
