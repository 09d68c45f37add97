// How many answers each page has sent, for the metrics page.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "service/pages/status_figures.h"

namespace flowkeeper {

// The pages as the counters tell them apart: a fixed set, so that no
// request path becomes a label of its own.
enum class PageKind { Live, HistorySize, History, Ip, Average, Metrics, ApiStatus, ApiHosts, ApiHistory, Other, kCount };

// The kind of the page at `path` (a RequestPath), under a router's prefix
// "/router/NAME" too.
PageKind PageKindOf(std::string_view path);

// Thread safety: lock-free; Count and Read may be called from any thread.
class PageCounters {
 public:
  void Count(PageKind page);
  // Every page with its count, in PageKind order.
  std::vector<AnswerCount> Read() const;

 private:
  std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(PageKind::kCount)> Counts{};
};

}  // namespace flowkeeper
