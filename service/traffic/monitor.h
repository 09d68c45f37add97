// The traffic engine: polls the router's accounting table, folds it into the host table, keeps the history.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "service/traffic/history.h"
#include "service/traffic/router_fetch.h"
#include "service/traffic/sniff.h"

namespace flowkeeper {

// Owns the host table (Sniff), the history of table texts (History) and the
// HTTP client (Http).
//
// Threads and locks: Poll runs on the tick thread only, one at a time, and is
// the only user of Http, RouterAddress, AccountingPath, User and Password
// (SetUser, SetPassword and SetApiMode are called before the first poll).
// RenderTable, HistoryEntry and HistoryCount are called from HTTP threads
// concurrently with Poll; SaveToStream from the tick thread and the stopping
// thread; LoadFromFile and AddNetwork at start. The table is guarded by
// the table's lock, which the poll holds only for ResetDeltas, for each batch of
// 32 rows and for PushAverages, so a rendering during a poll may see part of
// the poll's rows (every record consistent) and never waits long;
// the history by its own lock; the two are never held together.
class TTrafficMonitor {
 public:
  // `clock` stamps the snapshots and outlives the monitor.
  TTrafficMonitor(std::string router_address, std::string accounting_path,
                  std::unique_ptr<RouterFetch> fetch, const common::Clock& clock);

  // One GET of "http://" + router address + accounting path, folded into the
  // table, then a snapshot pushed into the history. A failed fetch throws
  // std::runtime_error with the client's message and changes nothing. Rows
  // whose byte field is not a signed 64-bit integer are skipped while every
  // other row is counted, the windows are pushed and the snapshot is added;
  // then Poll throws "'<text>' is not a valid integer value" for the first.
  void Poll();
  // Folds an accounting body (rows "source destination bytes ...", split at
  // CR, LF or CR LF) into the table: ResetDeltas, AddTraffic per valid row
  // (in batches, see TSniff::AddTrafficRows), PushAverages. Returns the byte field of the first bad row, if any.
  std::optional<std::string> ParseAccounting(std::string_view body);
  // Renders the table with window 0 and HTML breaks to the head of the
  // history, stamped with the clock's wall time.
  void PushSnapshot();
  // A poll whose rows come from elsewhere (the flow input): ResetDeltas,
  // `fold` on the table (which takes the table's Lock as it needs),
  // PushAverages, PushSnapshot. Runs on the tick thread, as Poll does.
  void FoldAndSnapshot(const std::function<void(TSniff&)>& fold);

  void SetUser(std::string user);
  void SetPassword(std::string password);
  void SetApiMode(bool api_mode);
  bool ApiMode() const;
  // Throws std::runtime_error on a network and mask length mismatch.
  void AddNetwork(std::string_view network, std::string_view mask);
  // Removes every host record; the history stays.
  void ClearHosts();

  int HistoryCount() const;
  // Snapshot `index` (0 = newest); never null, an empty text out of range.
  std::shared_ptr<const std::string> HistoryEntry(int index) const;
  // The held snapshots newer than `since` (see SnapshotHistory::Since).
  HistoryView HistorySince(std::uint64_t since) const;
  // The newest snapshot alone (see SnapshotHistory::Newest).
  HistoryView HistoryNewest() const;
  // The table now, as RenderTable lists it.
  std::vector<HostRow> Rows(int window) const;
  // The table text now, speeds averaged over `window` entries.
  std::string RenderTable(int window, bool html_breaks) const;
  // The table text with window 0; throws std::runtime_error on a write error.
  void SaveToStream(std::ostream& out, bool html_breaks) const;
  // Restores totals from a snapshot file (see TSniff::LoadFromFile); throws
  // std::runtime_error when an existing file cannot be read.
  void LoadFromFile(const std::filesystem::path& name);

  // The host table, read beside the monitor: its networks by the flow input
  // and the device table, its records by the usage recorder, the status and
  // peers pages, tests and benchmarks.
  const TSniff& Table() const { return Sniff; }

 private:
  const std::string RouterAddress;
  // Rendering sorts the table, which is logically const for the monitor's readers.
  mutable TSniff Sniff;
  SnapshotHistory History;
  const std::string AccountingPath;
  std::string Password;
  std::string User;
  std::unique_ptr<RouterFetch> Http;
  const common::Clock& Clock;
};

}  // namespace flowkeeper
