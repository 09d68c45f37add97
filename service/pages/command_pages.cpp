// The command pages: the live table, its history and the host names, as plain functions of the service's data.
#include "service/pages/command_pages.h"

#include <array>
#include <charconv>
#include <string>
#include <utility>

#include "service/http/compress_stream.h"

namespace flowkeeper {
namespace {

constexpr std::string_view kAveragePrefix = "/average/";
constexpr std::size_t kAverageDigitsLimit = 255;
constexpr std::string_view kPageEnd = "</body></html>";
constexpr std::string_view kHistoryTitle = "<html><head><title>Historic traffic</title></head>";
constexpr std::string_view kHistorySeparator = "\r###<br>\r";
// Up to this size the deflated history is copied into one buffer once per
// change: Asio hands at most 64 buffers to one system call, and a body of a
// hundred pieces costs a fifth of the answers a second. A larger one is sent
// as its pieces, so that no second copy of it is held.
constexpr std::size_t kCopiedHistoryLimit = 4 * 1024 * 1024;
constexpr std::string_view kIpTitle = "<html><head><title>IP info from Mikrotik</title></head>";

// `text` with & < > " ' written as character references.
std::string EscapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

Page LivePage(const PageSource& source) {
  const HistoryView newest = source.HistoryNewest();
  Page page;
  page.DeflateCache = newest.NewestDerived;
  page.AddLiteral("<html><head><title>Live traffic</title></head>");
  if (!newest.Snapshots.empty()) page.AddShared(newest.Snapshots.back()->Text);
  page.AddLiteral(kPageEnd);
  return page;
}

Page HistorySizePage(const PageSource& source) {
  Page page;
  page.AddLiteral("<html><head><title>History size</title></head>\r");
  page.AddOwned(std::to_string(source.HistoryCount()));
  page.AddLiteral("\r");
  page.AddLiteral(kPageEnd);
  return page;
}

// The deflated "/history" body of `snapshots` (oldest first): each snapshot's
// part is compressed once and shared by every body it goes into, the oldest
// one's on its own, every other one's after its predecessor's part, which
// precedes it in every body that holds both.
Page DeflatedHistory(const std::vector<std::shared_ptr<const Snapshot>>& snapshots) {
  static const auto title = std::make_shared<const DeflatedPiece>(DeflatePiece(std::array{kHistoryTitle}));
  static const auto end = std::make_shared<const DeflatedPiece>(DeflatePiece(std::array{kPageEnd}));
  std::vector<std::shared_ptr<const DeflatedPiece>> pieces;
  pieces.reserve(snapshots.size() + 2);
  pieces.push_back(title);
  const Snapshot* previous = nullptr;
  for (const auto& snapshot : snapshots) {
    const std::array part{std::string_view(*snapshot->Text), kHistorySeparator};
    if (previous != nullptr && previous->Seq + 1 == snapshot->Seq) {
      const std::array before{std::string_view(*previous->Text), kHistorySeparator};
      pieces.push_back(snapshot->DeflatedAfterPrevious.Get([&] { return DeflatePiece(part, before); }));
    } else {
      pieces.push_back(snapshot->DeflatedAlone.Get([&] { return DeflatePiece(part); }));
    }
    previous = snapshot.get();
  }
  pieces.push_back(end);
  Page joined = JoinDeflated(pieces);
  if (joined.Size() > kCopiedHistoryLimit) return joined;
  Page copied;
  copied.AddOwned(joined.ToString());
  return copied;
}

// The "/history" body of `snapshots` (oldest first): pieces that share the snapshots' texts.
Page HistoryText(const std::vector<std::shared_ptr<const Snapshot>>& snapshots) {
  Page page;
  page.AddLiteral(kHistoryTitle);
  for (const auto& snapshot : snapshots) {
    page.AddShared(snapshot->Text);
    page.AddLiteral(kHistorySeparator);
  }
  page.AddLiteral(kPageEnd);
  return page;
}

Page HistoryPage(const PageSource& source) {
  HistoryView all = source.HistorySince(0);
  Page page;
  // Both forms are made once per change of the history, then shared.
  page.AddPage(all.WholeText->Get([&all] { return HistoryText(all.Snapshots); }));
  page.DeflatedForm = [all = std::move(all)] {
    Page deflated;
    deflated.AddPage(all.WholeDerived->Get([&all] { return DeflatedHistory(all.Snapshots); }));
    return deflated;
  };
  return page;
}

Page HostsPage(const PageSource& source) {
  Page page;
  if (source.ApiMode()) return page;
  page.AddLiteral(kIpTitle);
  if (source.HasHostNames()) {
    page.AddOwned(source.RenderHosts());
  } else {
    page.AddLiteral("Error: Mikrotik access details not specified!");
  }
  page.AddLiteral(kPageEnd);
  return page;
}

Page AveragePage(std::string_view path, const PageSource& source) {
  const int window = AverageWindow(path);
  Page page;
  page.AddLiteral("<html><head><title>IP info from Mikrotik using moving avg of ");
  page.AddOwned(std::to_string(window));
  page.AddLiteral("</title></head>");
  page.AddOwned(source.RenderTable(window, true));
  page.AddLiteral(kPageEnd);
  return page;
}

}  // namespace

Page NotFoundPage(std::string_view path) {
  Page page;
  page.AddLiteral(kIpTitle);
  page.AddLiteral("Requested document '");
  page.AddOwned(EscapeHtml(path));
  page.AddLiteral("' not found");
  page.AddLiteral(kPageEnd);
  return page;
}

int AverageWindow(std::string_view path) {
  std::string_view digits = path.substr(kAveragePrefix.size(), kAverageDigitsLimit);
  // from_chars takes a "-" but not a "+"; both signs make a valid integer.
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') digits.remove_prefix(1);
  int window = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), window);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return window;
}

void MountCommandPages(RouteTable& routes, std::string_view mount, const PageSource& source) {
  routes.Add(mount, "/", [&source](const RouteRequest&) { return LivePage(source); });
  routes.Add(mount, "/historysize", [&source](const RouteRequest&) { return HistorySizePage(source); });
  routes.Add(mount, "/history", [&source](const RouteRequest&) { return HistoryPage(source); });
  routes.Add(mount, "/ip", [&source](const RouteRequest&) { return HostsPage(source); });
  routes.AddPrefix(mount, kAveragePrefix,
                   [&source](const RouteRequest& request) { return AveragePage(request.Path, source); });
}

}  // namespace flowkeeper
