// The live view in the browser: its page and files under "/view".
#include "service/http/view_page.h"

#include "service/http/view_files.h"

namespace flowkeeper {
namespace {

constexpr std::string_view kViewPath = "/view";
constexpr std::string_view kPageName = "view.html";
// Scripts, styles, images and requests only from the service itself; no plugins, no framing.
constexpr std::string_view kViewHeaders =
    "Content-Security-Policy: default-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n";

// The media type of a view file by the ending of its name.
std::string_view ContentTypeOf(std::string_view name) {
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".svg")) return "image/svg+xml";
  return "text/html; charset=utf-8";
}

}  // namespace

std::optional<Page> HandleViewGet(std::string_view path) {
  if (!path.starts_with(kViewPath)) return std::nullopt;
  std::string_view name = path.substr(kViewPath.size());
  if (name.empty() || name == "/") {
    name = kPageName;
  } else if (name.starts_with('/')) {
    name.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  for (const ViewFile& file : ViewFiles()) {
    if (file.Name != name) continue;
    Page page;
    page.ContentType = ContentTypeOf(file.Name);
    page.HeaderLines = kViewHeaders;
    page.AddLiteral(file.Body);
    return page;
  }
  return std::nullopt;
}

}  // namespace flowkeeper
