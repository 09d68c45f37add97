// The path that the pages are chosen by, and the query parameters, taken from a request target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace flowkeeper {

// The request target without its query, percent-decoded: the query is cut
// at the first "?" of the raw target first, then every "%" followed by two
// hexadecimal digits becomes the byte it names ("%3F" thus stays part of the
// path). A "%" without two hexadecimal digits after it is kept as it is, and
// "+" stays "+". The result may hold any byte, NUL included.
std::string RequestPath(std::string_view target);

// The percent-decoded value of the first query parameter called `name` in
// the request target ("?since=5&x=1"); an empty text for a parameter without
// "=", nothing when the parameter is absent.
std::optional<std::string> QueryParameter(std::string_view target, std::string_view name);

}  // namespace flowkeeper
