// The host traffic table: membership, accounting, sorting, table text and restore.
#include "service/traffic/sniff.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "common/fields.h"
#include "common/table_header.h"
#include "service/traffic/address.h"
#include "common/counts.h"
#include "common/line_reader.h"
#include "common/whole_file.h"
#include "service/traffic/prefetch.h"

namespace flowkeeper {
namespace {

using Hold = common::MutexLock;

}  // namespace

TSniff::~TSniff() { Clear(); }

void TSniff::AddNetwork(std::string_view network, std::string_view mask) {
  Hold hold(Lock);
  Networks.Networks.push_back(StrToIP(network));
  Networks.Masks.push_back(StrToIP(mask));
  if (Networks.Networks.size() != Networks.Masks.size()) throw std::runtime_error("Network and mask lengths are not the same!");
}

void TSniff::SetApiMode(bool api_mode) {
  Hold hold(Lock);
  Networks.ApiMode = api_mode;
}

bool TSniff::InApiMode() const {
  Hold hold(Lock);
  return Networks.ApiMode;
}

bool TSniff::IsMonitored(uint32_t address) const {
  Hold hold(Lock);
  return Networks.Contains(address);
}

NetworkSet TSniff::Monitored() const {
  Hold hold(Lock);
  return Networks;
}

void TSniff::AddTraffic(uint32_t source, uint32_t destination, int64_t bytes) {
  Hold hold(Lock);
  Credit(source, destination, bytes);
}

void TSniff::Credit(uint32_t source, uint32_t destination, int64_t bytes) {
  const std::optional<CreditedHost> host = Networks.Credit(source, destination);
  if (!host) return;
  int index = Index.Find(host->Address);
  // Never -1: the rule credits no broadcast address, the only kind AddHost refuses.
  if (index == -1) index = AddHost(host->Address);
  if (host->Sent) {
    AddSent(index, bytes);
  } else {
    AddReceived(index, bytes);
  }
}

void TSniff::AddTrafficRows(std::span<const TrafficRow> rows) {
  Hold hold(Lock);
  for (const TrafficRow& row : rows) {
    if (Networks.Contains(row.Source)) Index.Prefetch(row.Source);
    if (Networks.Contains(row.Destination)) Index.Prefetch(row.Destination);
  }
  for (const TrafficRow& row : rows) {
    for (const uint32_t address : {row.Source, row.Destination}) {
      const int index = Index.Find(address);
      if (index >= 0) CachePrefetch(&Hosts[static_cast<size_t>(index)]);
    }
  }
  for (const TrafficRow& row : rows) Credit(row.Source, row.Destination, row.Bytes);
}

void TSniff::AddHostCredits(std::span<const HostCredit> credits) {
  Hold hold(Lock);
  for (const HostCredit& credit : credits) Index.Prefetch(credit.IP);
  for (const HostCredit& credit : credits) {
    int index = Index.Find(credit.IP);
    if (index == -1 && credit.Counted && Networks.Contains(credit.IP)) index = AddHost(credit.IP);
    if (index == -1) continue;
    LIP& host = Hosts[static_cast<size_t>(index)];
    host.SendTotal = common::AddSaturating(host.SendTotal, credit.SentTotal);
    host.RecvTotal = common::AddSaturating(host.RecvTotal, credit.RecvTotal);
    host.SendDelta = common::AddSaturating(host.SendDelta, credit.SentSpeed);
    host.RecvDelta = common::AddSaturating(host.RecvDelta, credit.RecvSpeed);
  }
}

void TSniff::ResetDeltas() {
  Hold hold(Lock);
  for (LIP& host : Hosts) host.SendDelta = host.RecvDelta = 0;
}

void TSniff::PushAverages() {
  Hold hold(Lock);
  for (LIP& host : Hosts) {
    host.SendAve.Push(host.SendDelta);
    host.RecvAve.Push(host.RecvDelta);
  }
}

int TSniff::FindHost(uint32_t address) const {
  Hold hold(Lock);
  return Index.Find(address);
}

int TSniff::AddHost(uint32_t address) {
  if (Networks.Broadcast(address)) return -1;
  const int index = static_cast<int>(Hosts.size());
  Hosts.emplace_back(address, WindowSize);
  Index.Insert(address, index);
  return index;
}

void TSniff::AddSent(int index, int64_t bytes) {
  LIP& host = Hosts[static_cast<size_t>(index)];
  host.SendTotal = common::AddSaturating(host.SendTotal, bytes);
  host.SendDelta = common::AddSaturating(host.SendDelta, bytes);
}

void TSniff::AddReceived(int index, int64_t bytes) {
  LIP& host = Hosts[static_cast<size_t>(index)];
  host.RecvTotal = common::AddSaturating(host.RecvTotal, bytes);
  host.RecvDelta = common::AddSaturating(host.RecvDelta, bytes);
}

void TSniff::SortByTotal() {
  // Sort compact (key, position) pairs, then move each record once: cheaper
  // than shuffling whole records through the sort.
  std::vector<std::pair<int64_t, size_t>> order(Hosts.size());
  for (size_t i = 0; i < Hosts.size(); ++i) order[i] = {common::AddSaturating(Hosts[i].SendTotal, Hosts[i].RecvTotal), i};
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  bool unchanged = true;
  for (size_t i = 0; i < order.size() && unchanged; ++i) unchanged = order[i].second == i;
  if (unchanged) return;
  std::vector<LIP> sorted;
  sorted.reserve(Hosts.size());
  for (const auto& [key, position] : order) sorted.push_back(std::move(Hosts[position]));
  Hosts = std::move(sorted);
  // Walk backwards so that an address listed twice maps to its first record.
  for (size_t i = Hosts.size(); i-- > 0;) Index.Assign(Hosts[i].IP, static_cast<int>(i));
}

void TSniff::Clear() {
  Hold hold(Lock);
  Hosts.clear();
  Index.Clear();
}

int TSniff::HostCount() const {
  Hold hold(Lock);
  return static_cast<int>(Hosts.size());
}

std::vector<LIP> TSniff::CopyHosts() const {
  Hold hold(Lock);
  return Hosts;
}

void TSniff::WriteTable(std::string& out, int32_t window, bool html_breaks) {
  const std::string_view line_end = html_breaks ? "<BR />\r" : "\r";
  Hold hold(Lock);
  SortByTotal();
  out.reserve(out.size() + 64 * (Hosts.size() + 1));
  out.append(common::kTableHeader).append(line_end);
  // Room for an address, four 20-character numbers, the commas and the line end.
  char line[15 + 4 * 21 + 8];
  for (const LIP& host : Hosts) {
    char* at = WriteIP(line, host.IP);
    for (const int64_t value : {host.SendAve.Average(window), host.RecvAve.Average(window), host.SendTotal,
                                host.RecvTotal}) {
      *at++ = ',';
      at = std::to_chars(at, line + sizeof line, value).ptr;
    }
    out.append(line, at).append(line_end);
  }
}

std::vector<HostRow> TSniff::Rows(int32_t window) {
  Hold hold(Lock);
  SortByTotal();
  std::vector<HostRow> rows;
  rows.reserve(Hosts.size());
  for (const LIP& host : Hosts) {
    rows.push_back({host.IP, host.SendAve.Average(window), host.RecvAve.Average(window), host.SendTotal,
                    host.RecvTotal});
  }
  return rows;
}

void TSniff::WriteTable(std::ostream& out, int32_t window, bool html_breaks) {
  std::string text;
  WriteTable(text, window, html_breaks);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) throw std::runtime_error("Cannot write the traffic table: the output stream reported a write error");
}

void TSniff::LoadFromFile(const std::filesystem::path& name) {
  std::error_code error;
  const bool exists = std::filesystem::exists(name, error);
  if (error) throw std::runtime_error("Cannot read file \"" + name.string() + "\": " + error.message());
  if (!exists) return;
  const std::string data = common::ReadWholeFile(name);

  Hold hold(Lock);
  common::LineReader lines(data);
  std::string_view line;
  lines.Next(line);  // the header, whatever it holds
  while (lines.Next(line)) {
    if (line.empty()) continue;  // a blank line is no host
    const int index = AddHost(StrToIP(common::ExtractField(line, ',', 0)));
    if (index == -1) continue;
    LIP& host = Hosts[static_cast<size_t>(index)];
    host.SendTotal = common::ParseInt64(common::ExtractField(line, ',', 3)).value_or(0);
    host.RecvTotal = common::ParseInt64(common::ExtractField(line, ',', 4)).value_or(0);
  }
}

}  // namespace flowkeeper
