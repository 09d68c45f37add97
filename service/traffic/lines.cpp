// Splitting a text into lines at CR, LF or CR LF.
#include "service/traffic/lines.h"

namespace flowkeeper {

bool LineReader::Next(std::string_view& line) {
  if (Text.empty()) return false;
  size_t end = 0;
  while (end < Text.size() && Text[end] != '\r' && Text[end] != '\n') ++end;
  line = Text.substr(0, end);
  size_t next = end;
  if (next < Text.size()) next += (Text[next] == '\r' && next + 1 < Text.size() && Text[next + 1] == '\n') ? 2 : 1;
  Text.remove_prefix(next);
  return true;
}

}  // namespace flowkeeper
