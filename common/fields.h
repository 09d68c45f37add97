// Field helpers shared by the service and the viewer: splitting delimited text.
#pragma once

#include <string>
#include <string_view>

namespace common {

// Returns the part of `text` before the first `separator` and leaves `text`
// holding only the part after it; without a separator returns all of `text`
// and leaves it empty.
std::string SplitFirst(std::string& text, char separator);

// Counts the fields that repeated SplitFirst yields until a step gives an
// empty part with an empty remainder: "" -> 0, "a,b" -> 2, "a," -> 1,
// "a,," -> 1, "a,,," -> 2, ",a" -> 2.
int CountFields(std::string_view text, char separator);

// The field at `index` (from 0) of `text` split at every `separator`; two
// adjacent separators enclose an empty field; an index below 0 or past the
// last field gives an empty view. Nothing is trimmed. The result points into
// `text`.
std::string_view ExtractField(std::string_view text, char separator, int index);

// `text` with every occurrence of `c` removed.
std::string StripChar(std::string_view text, char c);

// `text` with the ASCII letters a to z in upper case; other bytes unchanged.
std::string UppercaseAscii(std::string_view text);

}  // namespace common
