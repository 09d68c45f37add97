// The traffic engine: poll, fold, snapshot, and the table's text operations.
#include "service/traffic/monitor.h"

#include <stdexcept>

#include "service/traffic/address.h"
#include "service/traffic/row_batch.h"
#include "common/counts.h"
#include "common/line_reader.h"

namespace flowkeeper {
namespace {

// Fields 0, 1 and 2 of a row split at single spaces, exactly as
// ExtractField(line, ' ', 0..2) gives them, found in one pass over the row.
struct RowFields {
  std::string_view Source, Destination, Bytes;
};

RowFields SplitRow(std::string_view line) {
  RowFields row;
  std::string_view* const fields[] = {&row.Source, &row.Destination, &row.Bytes};
  size_t start = 0;
  for (std::string_view* field : fields) {
    if (start > line.size()) break;  // no more separators: the field stays empty
    const size_t space = line.find(' ', start);
    *field = line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
    start = space == std::string_view::npos ? line.size() + 1 : space + 1;
  }
  return row;
}

}  // namespace

TTrafficMonitor::TTrafficMonitor(std::string router_address, std::string accounting_path,
                                 std::unique_ptr<RouterFetch> fetch, const common::Clock& clock)
    : RouterAddress(std::move(router_address)),
      AccountingPath(std::move(accounting_path)),
      Http(std::move(fetch)),
      Clock(clock) {}

void TTrafficMonitor::Poll() {
  const std::string body = Http->Get("http://" + RouterAddress + AccountingPath, User, Password);
  const std::optional<std::string> bad_field = ParseAccounting(body);
  PushSnapshot();
  if (bad_field) throw std::runtime_error("'" + *bad_field + "' is not a valid integer value");
}

std::optional<std::string> TTrafficMonitor::ParseAccounting(std::string_view body) {
  std::optional<std::string> bad_field;
  Sniff.ResetDeltas();
  RowBatch batch(Sniff);
  common::LineReader lines(body);
  std::string_view line;
  while (lines.Next(line)) {
    const RowFields row = SplitRow(line);
    const std::optional<int64_t> bytes = common::ParseInt64(row.Bytes);
    if (!bytes) {
      if (!bad_field) bad_field.emplace(row.Bytes);
      continue;
    }
    batch.Add(TrafficRow{StrToIP(row.Source), StrToIP(row.Destination), *bytes});
  }
  batch.Flush();
  Sniff.PushAverages();
  return bad_field;
}

void TTrafficMonitor::PushSnapshot() {
  std::string text = RenderTable(0, true);
  // The rendering reserves room for long lines; a held snapshot keeps none of it.
  text.shrink_to_fit();
  History.Push(std::make_shared<const std::string>(std::move(text)), Clock.WallNow());
}

void TTrafficMonitor::FoldAndSnapshot(const std::function<void(TSniff&)>& fold) {
  Sniff.ResetDeltas();
  fold(Sniff);
  Sniff.PushAverages();
  PushSnapshot();
}

void TTrafficMonitor::SetUser(std::string user) { User = std::move(user); }

void TTrafficMonitor::SetPassword(std::string password) { Password = std::move(password); }

void TTrafficMonitor::SetApiMode(bool api_mode) { Sniff.SetApiMode(api_mode); }

bool TTrafficMonitor::ApiMode() const { return Sniff.InApiMode(); }

void TTrafficMonitor::AddNetwork(std::string_view network, std::string_view mask) { Sniff.AddNetwork(network, mask); }

void TTrafficMonitor::ClearHosts() { Sniff.Clear(); }

int TTrafficMonitor::HistoryCount() const { return History.Count(); }

std::shared_ptr<const std::string> TTrafficMonitor::HistoryEntry(int index) const { return History.Entry(index); }

HistoryView TTrafficMonitor::HistorySince(std::uint64_t since) const { return History.Since(since); }

HistoryView TTrafficMonitor::HistoryNewest() const { return History.Newest(); }

std::vector<HostRow> TTrafficMonitor::Rows(int window) const { return Sniff.Rows(window); }

std::string TTrafficMonitor::RenderTable(int window, bool html_breaks) const {
  std::string text;
  Sniff.WriteTable(text, window, html_breaks);
  return text;
}

void TTrafficMonitor::SaveToStream(std::ostream& out, bool html_breaks) const { Sniff.WriteTable(out, 0, html_breaks); }

void TTrafficMonitor::LoadFromFile(const std::filesystem::path& name) { Sniff.LoadFromFile(name); }

}  // namespace flowkeeper
