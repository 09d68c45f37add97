// 8-bit text made valid UTF-8 for formats that require it (JSON, Prometheus labels).
#pragma once

#include <string>
#include <string_view>

namespace common {

// `text` itself when it is valid UTF-8; otherwise each byte read as one
// ISO 8859-1 (Latin-1) character, which is how the router's 8-bit names
// are meant more often than not, encoded as UTF-8. Never fails.
std::string ToUtf8(std::string_view text);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool IsUtf8(std::string_view text);

}  // namespace common
