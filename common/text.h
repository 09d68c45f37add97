// Small ASCII text helpers shared by the service and the viewer.
#pragma once

#include <string_view>

namespace common {

// `text` without blanks (space, tab, CR, LF) at either end.
std::string_view TrimBlanks(std::string_view text);

// `text` without bytes 0 to 32 at either end.
std::string_view TrimControls(std::string_view text);

// `c` with an ASCII letter A to Z in lower case; every other byte unchanged.
char LowerAscii(char c);

// Whether `a` and `b` are equal when the ASCII letters are compared without
// regard to case; other bytes must match exactly. Reads no byte outside either view.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace common
