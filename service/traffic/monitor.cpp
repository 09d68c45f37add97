// The traffic engine: poll, fold, snapshot, and the table's text operations.
#include "service/traffic/monitor.h"

#include <stdexcept>

#include "common/fields.h"
#include "service/traffic/address.h"
#include "service/traffic/counts.h"
#include "service/traffic/lines.h"

namespace flowkeeper {

TTrafficMonitor::TTrafficMonitor(std::string router_address, std::string accounting_path,
                                 std::unique_ptr<RouterFetch> fetch)
    : RouterAddress(std::move(router_address)),
      AccountingPath(std::move(accounting_path)),
      Http(std::move(fetch)) {}

void TTrafficMonitor::Poll() {
  const std::string body = Http->Get("http://" + RouterAddress + AccountingPath, User, Password);
  const std::optional<std::string> bad_field = ParseAccounting(body);
  PushSnapshot();
  if (bad_field) throw std::runtime_error("'" + *bad_field + "' is not a valid integer value");
}

std::optional<std::string> TTrafficMonitor::ParseAccounting(std::string_view body) {
  std::optional<std::string> bad_field;
  Sniff.ResetDeltas();
  LineReader lines(body);
  std::string_view line;
  while (lines.Next(line)) {
    const std::string_view bytes_text = common::ExtractField(line, ' ', 2);
    const std::optional<int64_t> bytes = ParseInt64(bytes_text);
    if (!bytes) {
      if (!bad_field) bad_field.emplace(bytes_text);
      continue;
    }
    Sniff.AddTraffic(StrToIP(common::ExtractField(line, ' ', 0)), StrToIP(common::ExtractField(line, ' ', 1)),
                     *bytes);
  }
  Sniff.PushAverages();
  return bad_field;
}

void TTrafficMonitor::PushSnapshot() {
  History.Push(std::make_shared<const std::string>(RenderTable(0, true)));
}

void TTrafficMonitor::SetUser(std::string user) { User = std::move(user); }

void TTrafficMonitor::SetPassword(std::string password) { Password = std::move(password); }

void TTrafficMonitor::SetApiMode(bool api_mode) { Sniff.SetApiMode(api_mode); }

bool TTrafficMonitor::ApiMode() const { return Sniff.InApiMode(); }

void TTrafficMonitor::AddNetwork(std::string_view network, std::string_view mask) { Sniff.AddNetwork(network, mask); }

void TTrafficMonitor::ClearHosts() { Sniff.Clear(); }

int TTrafficMonitor::HistoryCount() const { return History.Count(); }

std::shared_ptr<const std::string> TTrafficMonitor::HistoryEntry(int index) const { return History.Entry(index); }

std::string TTrafficMonitor::RenderTable(int window, bool html_breaks) const {
  std::string text;
  Sniff.WriteTable(text, window, html_breaks);
  return text;
}

void TTrafficMonitor::SaveToStream(std::ostream& out, bool html_breaks) const { Sniff.WriteTable(out, 0, html_breaks); }

void TTrafficMonitor::LoadFromFile(const std::filesystem::path& name) { Sniff.LoadFromFile(name); }

}  // namespace flowkeeper
