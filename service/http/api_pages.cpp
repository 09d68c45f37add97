// The machine-readable pages: "/api/status", "/api/hosts", "/api/history" (JSON) and "/metrics".
#include "service/http/api_pages.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "service/http/json_forms.h"
#include "service/http/metrics_page.h"
#include "service/http/request_path.h"

namespace flowkeeper {
namespace {

using boost::beast::http::status;

constexpr int kDefaultWindow = 5;

Page JsonPage(std::string body) {
  Page page;
  page.ContentType = kJsonType;
  page.AddOwned(std::move(body));
  return page;
}

Page ErrorPage(status code, std::string_view reason) {
  Page page = JsonPage(ErrorJson(reason));
  page.Status = code;
  return page;
}

// The whole-number value of query parameter `name`, `fallback` when absent,
// nothing when it is not a number of type T.
template <typename T>
std::optional<T> NumberParameter(std::string_view target, std::string_view name, T fallback) {
  const std::optional<std::string> text = QueryParameter(target, name);
  if (!text) return fallback;
  T value{};
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size() || text->empty()) return std::nullopt;
  return value;
}

Page HostsPage(std::string_view target, const PageSource& source) {
  const std::optional<int> window = NumberParameter(target, "window", kDefaultWindow);
  if (!window) return ErrorPage(status::bad_request, "window must be a whole number of polls");
  // The snapshot first: a poll in between makes the table newer, never older, than its number.
  const HistoryView newest = source.HistoryNewest();
  const Snapshot* snapshot = newest.Snapshots.empty() ? nullptr : newest.Snapshots.back().get();
  return JsonPage(HostsJson(snapshot, *window, source.Rows(*window), *source.Names()));
}

Page HistoryPage(std::string_view target, const PageSource& source) {
  const std::optional<std::uint64_t> since = NumberParameter<std::uint64_t>(target, "since", 0);
  if (!since) return ErrorPage(status::bad_request, "since must be a whole number, a snapshot's seq");
  const HistoryView view = source.HistorySince(*since);
  Page page;
  page.ContentType = kJsonType;
  // Pieces of serialised JSON: the snapshots' forms are made once and shared.
  page.AddOwned("{\"seq\":" + std::to_string(view.NewestSeq) + ",\"started\":\"" +
                Rfc3339(source.Started()) + "\",\"snapshots\":[");
  bool first = true;
  for (const auto& snapshot : view.Snapshots) {
    if (!first) page.AddLiteral(",");
    first = false;
    page.AddShared(snapshot->Json.Get([&snapshot] { return SnapshotJson(*snapshot); }));
  }
  page.AddLiteral("],\"names\":");
  page.AddOwned(NamesJson(view.Snapshots, *source.Names()));
  page.AddLiteral("}");
  return page;
}

}  // namespace

std::optional<Page> HandleApiGet(std::string_view path, std::string_view target, const PageSource& source) {
  if (path == "/metrics") return MetricsPage(source);
  if (!path.starts_with("/api/")) return std::nullopt;
  if (path == "/api/status") return JsonPage(StatusJson(source.Status()));
  if (path == "/api/hosts") return HostsPage(target, source);
  if (path == "/api/history") return HistoryPage(target, source);
  return ErrorPage(status::not_found, "no such page: the pages are /api/status, /api/hosts and /api/history");
}

}  // namespace flowkeeper
