// The text of a fetched page or file: lines, tag cuts, history segments, display decoding.
#include "viewer/page_lines.h"

#include <QStringDecoder>

#include <algorithm>

namespace flowlens {

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::string_view CutAtTag(std::string_view line) { return line.substr(0, line.find('<')); }

std::vector<std::vector<std::string>> SplitHistory(const std::vector<std::string>& page) {
  std::vector<std::vector<std::string>> tables;
  std::vector<std::string> collected;
  for (const std::string& line : page) {
    if (CutAtTag(line) == "###") {
      tables.push_back(std::move(collected));
      collected.clear();
    } else {
      collected.push_back(line);
    }
  }
  return tables;
}

QString DecodeText(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = utf8.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  if (!utf8.hasError()) return decoded;
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace flowlens
