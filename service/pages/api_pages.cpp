// The JSON pages of the table: "/api/status", "/api/hosts" and "/api/history".
#include "service/pages/api_pages.h"

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/checked.h"
#include "service/http/compress_stream.h"
#include "service/http/json_page.h"
#include "service/http/request_path.h"
#include "service/pages/json_forms.h"

namespace flowkeeper {
namespace {

using boost::beast::http::status;

constexpr std::string_view kNamesKey = "],\"names\":";

// The whole-number value of query parameter `name`, `fallback` when absent,
// refused for `reason` when it is not a number of type T.
template <typename T>
common::Checked<T> NumberParameter(std::string_view target, std::string_view name, T fallback,
                                   std::string_view reason) {
  const std::optional<std::string> text = QueryParameter(target, name);
  if (!text) return fallback;
  T value{};
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size() || text->empty()) {
    return common::Refusal{std::string(reason)};
  }
  return value;
}

Page HostsPage(std::string_view target, const PageSource& source) {
  const common::Checked<int> window =
      NumberParameter(target, "window", kDefaultWindow, "window must be a whole number of polls");
  if (!window) return ErrorPage(status::bad_request, window.Reason());
  // The snapshot first: a poll in between makes the table newer, never older, than its number.
  const HistoryView newest = source.HistoryNewest();
  const Snapshot* snapshot = newest.Snapshots.empty() ? nullptr : newest.Snapshots.back().get();
  return JsonPage(HostsJson(snapshot, *window, source.Rows(*window), *source.Names(), source.Devices()));
}

// The snapshot's JSON form, made once.
std::shared_ptr<const std::string> JsonOf(const Snapshot& snapshot) {
  return snapshot.Json.Get([&snapshot] { return SnapshotJson(snapshot); });
}

// The deflated "/api/history" body: the snapshots' forms are compressed once each and shared, the
// parts that depend on the request are compressed for it.
Page DeflatedHistoryJson(const std::string& head, const std::vector<std::shared_ptr<const Snapshot>>& snapshots,
                     const std::string& names) {
  static const std::string_view kComma[] = {","};
  static const auto comma = std::make_shared<const DeflatedPiece>(DeflatePiece(kComma));
  const std::string_view opening[] = {head};
  std::vector<std::shared_ptr<const DeflatedPiece>> pieces;
  pieces.reserve(2 * snapshots.size() + 2);
  pieces.push_back(std::make_shared<const DeflatedPiece>(DeflatePiece(opening)));
  for (const auto& snapshot : snapshots) {
    if (pieces.size() > 1) pieces.push_back(comma);
    pieces.push_back(snapshot->DeflatedJson.Get([&snapshot] {
      const std::shared_ptr<const std::string> json = JsonOf(*snapshot);
      const std::string_view text[] = {*json};
      return DeflatePiece(text);
    }));
  }
  const std::string_view closing[] = {kNamesKey, names, "}"};
  pieces.push_back(std::make_shared<const DeflatedPiece>(DeflatePiece(closing)));
  return JoinDeflated(pieces);
}

Page HistoryPage(std::string_view target, const PageSource& source) {
  const common::Checked<std::uint64_t> since =
      NumberParameter<std::uint64_t>(target, "since", 0, "since must be a whole number, a snapshot's seq");
  if (!since) return ErrorPage(status::bad_request, since.Reason());
  HistoryView view = source.HistorySince(*since);
  // A bounded answer: the newest snapshots whose forms the history keeps; older ones are left out.
  const std::size_t kept = DerivedCount(view.Snapshots.rbegin(), view.Snapshots.rend());
  view.Snapshots.erase(view.Snapshots.begin(), view.Snapshots.end() - static_cast<std::ptrdiff_t>(kept));
  auto head = std::make_shared<const std::string>("{\"seq\":" + std::to_string(view.NewestSeq) + ",\"started\":\"" +
                                                  Rfc3339(source.Started()) + "\",\"snapshots\":[");
  auto names = std::make_shared<const std::string>(NamesJson(view.Snapshots, *source.Names()));
  Page page;
  page.ContentType = kJsonType;
  // Pieces of serialised JSON: the snapshots' forms are made once and shared.
  page.AddShared(head);
  bool first = true;
  for (const auto& snapshot : view.Snapshots) {
    if (!first) page.AddLiteral(",");
    first = false;
    page.AddShared(JsonOf(*snapshot));
  }
  page.AddLiteral(kNamesKey);
  page.AddShared(names);
  page.AddLiteral("}");
  page.DeflatedForm = [head, names, snapshots = std::move(view.Snapshots)] {
    return DeflatedHistoryJson(*head, snapshots, *names);
  };
  return page;
}

// Whether "/api/history" may take long to make: the view's tick asks for what followed the
// snapshot it has, the newest one, shared and cached; anything else is made for its request.
bool IsHistoryExpensive(std::string_view target, const PageSource& source) {
  const std::optional<std::string> since = QueryParameter(target, "since");
  const std::uint64_t newest = source.HistoryNewest().NewestSeq;
  std::uint64_t seq = 0;
  if (!since || std::from_chars(since->data(), since->data() + since->size(), seq).ec != std::errc()) return true;
  return seq + 1 < newest || seq > newest;
}

}  // namespace

void MountApiPages(RouteTable& routes, std::string_view mount, const PageSource& source) {
  routes.Add(mount, "/api/status", [&source](const RouteRequest&) { return JsonPage(StatusJson(source.Status())); });
  routes.Add(mount, "/api/hosts", [&source](const RouteRequest& request) { return HostsPage(request.Target, source); });
  routes.Add(
      mount, "/api/history", [&source](const RouteRequest& request) { return HistoryPage(request.Target, source); },
      [&source](const RouteRequest& request) { return IsHistoryExpensive(request.Target, source); });
  routes.AddPrefix(mount, "/api/", [](const RouteRequest&) {
    return ErrorPage(status::not_found,
                     "no such page: the pages are /api/status, /api/hosts, /api/history, /api/usage and /api/peers");
  });
}

}  // namespace flowkeeper
