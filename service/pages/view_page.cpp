// The live view in the browser: its page and files under "/view".
#include "service/pages/view_page.h"

#include <memory>
#include <vector>

#include "service/pages/command_pages.h"
#include "service/pages/view_files.h"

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

// One deflated form per file, made on the first request that accepts it and kept for the program's run.
const std::vector<std::shared_ptr<common::OnceText>>& DeflateCaches() {
  static const std::vector<std::shared_ptr<common::OnceText>> caches = [] {
    std::vector<std::shared_ptr<common::OnceText>> made;
    for (std::size_t index = 0; index < ViewFiles().size(); ++index) made.push_back(std::make_shared<common::OnceText>());
    return made;
  }();
  return caches;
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
  const std::span<const ViewFile> files = ViewFiles();
  for (std::size_t index = 0; index < files.size(); ++index) {
    if (files[index].Name != name) continue;
    Page page;
    page.ContentType = ContentTypeOf(name);
    page.HeaderLines = kViewHeaders;
    page.DeflateCache = DeflateCaches()[index];
    page.AddLiteral(files[index].Body);
    return page;
  }
  return std::nullopt;
}

void MountViewPages(RouteTable& routes) {
  const auto view = [](const RouteRequest& request) {
    std::optional<Page> page = HandleViewGet(request.Path);
    return page ? std::move(*page) : NotFoundPage(request.Path);
  };
  routes.Add("", kViewPath, view);
  routes.AddPrefix("", "/view/", view);
}

}  // namespace flowkeeper
