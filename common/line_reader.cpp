// Splitting a text into lines at CR, LF or CR LF.
#include "common/line_reader.h"

#include <algorithm>

namespace common {

bool LineReader::Next(std::string_view& line) {
  if (Position >= Text.size()) return false;
  // Rows usually end in LF: find it with one fast search (kept until passed,
  // so a text of CR line ends is not searched again per line), then look for
  // a CR before it.
  if (!LineFeedKnown || LineFeed < Position) {
    LineFeed = std::min(Text.find('\n', Position), Text.size());
    LineFeedKnown = true;
  }
  const size_t cr = Text.substr(Position, LineFeed - Position).find('\r');
  const size_t stop = cr == std::string_view::npos ? LineFeed : Position + cr;
  line = Text.substr(Position, stop - Position);
  const bool crlf = stop + 1 < Text.size() && Text[stop] == '\r' && Text[stop + 1] == '\n';
  Position = stop + (crlf ? 2 : 1);
  return true;
}

}  // namespace common
