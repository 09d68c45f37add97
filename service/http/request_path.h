// The path that the pages are chosen by, taken from a request target.
#pragma once

#include <string>
#include <string_view>

namespace flowkeeper {

// The request target without its query, percent-decoded: the query is cut
// at the first "?" of the raw target first; a target in absolute form
// ("http://host:port/path", scheme in any case, as proxies send it) then
// loses its scheme and authority ("/" when no path follows); then every "%" followed by two
// hexadecimal digits becomes the byte it names ("%3F" thus stays part of the
// path). A "%" without two hexadecimal digits after it is kept as it is, and
// "+" stays "+". The result may hold any byte, NUL included.
std::string RequestPath(std::string_view target);

}  // namespace flowkeeper
