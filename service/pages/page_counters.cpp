// How many answers each page has sent, for the metrics page.
#include "service/pages/page_counters.h"

namespace flowkeeper {
namespace {

constexpr std::array<const char*, static_cast<std::size_t>(PageKind::kCount)> kLabels = {
    "/", "/historysize", "/history", "/ip", "/average", "/metrics", "/api/status", "/api/hosts", "/api/history",
    "other"};

}  // namespace

PageKind PageKindOf(std::string_view path) {
  // A router's page under "/router/NAME" counts as the page it is.
  constexpr std::string_view kRouterPrefix = "/router/";
  if (path.starts_with(kRouterPrefix)) {
    const std::size_t page = path.find('/', kRouterPrefix.size());
    if (page == std::string_view::npos) return PageKind::Other;
    path.remove_prefix(page);
  }
  if (path.starts_with("/average/")) return PageKind::Average;
  for (std::size_t kind = 0; kind < kLabels.size(); ++kind) {
    if (kind != static_cast<std::size_t>(PageKind::Average) && path == kLabels[kind]) {
      return static_cast<PageKind>(kind);
    }
  }
  return PageKind::Other;
}

void PageCounters::Count(PageKind page) {
  Counts[static_cast<std::size_t>(page)].fetch_add(1, std::memory_order_relaxed);
}

std::vector<AnswerCount> PageCounters::Read() const {
  std::vector<AnswerCount> counts;
  for (std::size_t kind = 0; kind < kLabels.size(); ++kind) {
    counts.push_back({kLabels[kind], Counts[kind].load(std::memory_order_relaxed)});
  }
  return counts;
}

}  // namespace flowkeeper
