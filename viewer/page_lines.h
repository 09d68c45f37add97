// The text of a fetched page or file: lines, tag cuts, history segments, display decoding.
#pragma once

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace flowlens {

// Splits 8-bit text into lines the way the name files and pages are written: a line ends at
// CR, LF or CR LF; a line end at the very end adds no empty line; CR CR gives
// an empty line.
std::vector<std::string> SplitLines(std::string_view text);

// The text before the first "<"; the whole line when it has none.
std::string_view CutAtTag(std::string_view line);

// The history page cut into tables: the lines before each line whose CutAtTag
// is exactly "###", uncut; lines after the last separator are dropped.
std::vector<std::vector<std::string>> SplitHistory(const std::vector<std::string>& page);

// 8-bit text for display: UTF-8 when it is valid UTF-8, else Latin-1.
QString DecodeText(std::string_view text);

}  // namespace flowlens
