// Splitting a text held in memory into lines at CR, LF or CR LF, without copying.
#pragma once

#include <cstddef>
#include <string_view>

namespace common {

// Yields the lines of a text, split at CR, LF or CR LF; a line break at the
// very end of the text makes no empty last line, so "" has no lines and "\n"
// has one empty line. The lines point into the text, which must outlive the
// reader.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : Text(text) {}

  // Stores the next line in `line` and returns true, or returns false at the end.
  bool Next(std::string_view& line);

 private:
  std::string_view Text;
  size_t Position = 0;         // start of the next line
  size_t LineFeed = 0;         // the first LF at or after Position, or Text.size()
  bool LineFeedKnown = false;  // LineFeed has been searched for
};

}  // namespace common
