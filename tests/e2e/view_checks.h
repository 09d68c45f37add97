// Checks shared by the browser view's end-to-end tests: the view's number texts, the pictures kept as
// artefacts, and the page's overflow check.
#pragma once

#include <boost/json/value.hpp>

#include <string>

namespace testsupport {

// A number with two decimals, halves away from zero, digits grouped by three: the view's number text.
std::string Fixed2(double value);
// A byte count as the view shows it (1024 to the kilo; empty for 0).
std::string BytesText(double value, const char* suffix);
// A speed in bits per second as the view shows it (1000 to the kilo; empty for 0).
std::string BitsText(double bytes_per_second);
// A JSON number of any kind as a double.
double Number(const boost::json::value& value);
// Keeps `png` as artefacts/view/NAME under the test's working folder.
void SaveArtefact(const std::string& name, const std::string& png);

// Whether the page, or any text element of it, is wider than its box.
inline constexpr const char* kOverflow =
    "(() => { const page = document.documentElement; const cut = [];"
    " if (page.scrollWidth > page.clientWidth) cut.push('page ' + page.scrollWidth + ' > ' + page.clientWidth);"
    " for (const e of document.querySelectorAll('h1, p, label, figcaption, span, th, .table-box')) {"
    "   if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX !== 'auto' &&"
    "       getComputedStyle(e).display !== 'inline') cut.push(e.tagName + '#' + e.id + '.' + e.className); }"
    " return cut.join(', '); })()";

}  // namespace testsupport
