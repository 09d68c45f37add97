// The host traffic table: one record per monitored host with totals, per-poll deltas and windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "service/traffic/ave.h"
#include "service/traffic/host_index.h"
#include "service/traffic/network_set.h"

namespace flowkeeper {

// One accounting row: source, destination, bytes.
struct TrafficRow {
  uint32_t Source;
  uint32_t Destination;
  int64_t Bytes;
};

// What one host sent and received since the last poll, the totals apart
// from the speeds: a flow's bytes count in the totals when it arrives, in
// the speeds spread over the seconds it lasted.
struct HostCredit {
  uint32_t IP = 0;
  bool Counted = false;  // a flow arrived: make the host's record if missing
  int64_t SentTotal = 0, RecvTotal = 0;
  int64_t SentSpeed = 0, RecvSpeed = 0;
};

// One line of the table: a host's address, speeds and totals.
struct HostRow {
  uint32_t IP;
  int64_t SendSpeed, RecvSpeed, SendTotal, RecvTotal;
};

// One host record. Owned by TSniff; guarded by the table's lock.
struct LIP {
  explicit LIP(uint32_t ip, int32_t window_size) : IP(ip), SendAve(window_size), RecvAve(window_size) {}

  uint32_t IP;            // the host's address
  int64_t SendTotal = 0;  // bytes sent since the record was made or restored
  int64_t SendDelta = 0;  // bytes sent during the current poll
  TAve SendAve;           // window of per-poll sent bytes
  int64_t RecvTotal = 0;  // bytes received since the record was made or restored
  int64_t RecvDelta = 0;  // bytes received during the current poll
  TAve RecvAve;           // window of per-poll received bytes
};

// The table of monitored hosts and the monitored networks.
//
// Locking: the private `Lock` guards Hosts, Index and Networks, and every
// record with its windows. Every public operation takes Lock for its whole
// run (EXCLUDES: calling one while holding it would deadlock); the private
// helpers take nothing and REQUIRE it held. Clang's -Wthread-safety checks
// both.
//
// Hosts is ordered as the last SortByTotal left it, new records at the end.
// Index maps every address to the index of its first record in Hosts, so
// FindHost is a hash look-up; AddHost, SortByTotal and Clear keep it in step.
class TSniff {
 public:
  TSniff() = default;
  TSniff(const TSniff&) = delete;
  TSniff& operator=(const TSniff&) = delete;
  ~TSniff();

  // Appends StrToIP(network) and StrToIP(mask) to the network lists. Throws
  // std::runtime_error("Network and mask lengths are not the same!") should
  // the two lists ever differ in length.
  void AddNetwork(std::string_view network, std::string_view mask) EXCLUDES(Lock);
  // Inverts the membership test: the networks become the unmonitored
  // addresses.
  void SetApiMode(bool api_mode) EXCLUDES(Lock);
  bool InApiMode() const EXCLUDES(Lock);

  // True when `address` lies in a network (network and address masked alike),
  // inverted in API mode.
  bool IsMonitored(uint32_t address) const EXCLUDES(Lock);
  // A copy of the networks and API mode, for a reader that tests many
  // addresses without the table's lock (set before the polls start).
  NetworkSet Monitored() const EXCLUDES(Lock);

  // Credits `bytes` to the host that NetworkSet::Credit names (a monitored
  // source as sent, a monitored destination as received), making its record
  // if needed; rows between two monitored or two unmonitored hosts change
  // nothing.
  void AddTraffic(uint32_t source, uint32_t destination, int64_t bytes) EXCLUDES(Lock);
  // AddTraffic of each row in order, holding Lock once for all of them; the
  // rows' index slots and records are fetched into cache first, so that a
  // large table does not wait for memory row after row. Keep batches small
  // (tens of rows): a rendering waits for the whole batch.
  void AddTrafficRows(std::span<const TrafficRow> rows) EXCLUDES(Lock);
  // Adds each credit's totals and speeds (deltas) to its host's record,
  // holding Lock once. A missing record is made only for a Counted credit
  // of a monitored address that is no broadcast address; other credits of
  // hosts without a record change nothing. Keep batches small.
  void AddHostCredits(std::span<const HostCredit> credits) EXCLUDES(Lock);
  // Sets every record's deltas to 0.
  void ResetDeltas() EXCLUDES(Lock);
  // Pushes every record's deltas into its windows.
  void PushAverages() EXCLUDES(Lock);

  // Index of the first record of `address`, or -1.
  int FindHost(uint32_t address) const EXCLUDES(Lock);
  // Removes every record; the networks and API mode stay.
  void Clear() EXCLUDES(Lock);

  int HostCount() const EXCLUDES(Lock);
  // A copy of every record, in table order; for tests and checks.
  std::vector<LIP> CopyHosts() const EXCLUDES(Lock);

  // Sorts the table and appends its table text to `out`: the header and one
  // line "address,send speed,receive speed,sent total,received total" per
  // record, speeds averaged over `window` entries, every line ending in
  // "<BR />" CR when `html_breaks`, else in CR.
  void WriteTable(std::string& out, int32_t window, bool html_breaks) EXCLUDES(Lock);
  // Sorts the table and returns its lines as WriteTable writes them, in
  // the same order. Takes Lock.
  std::vector<HostRow> Rows(int32_t window) EXCLUDES(Lock);
  // The same text written to `out` (after the table's Lock is released).
  // Throws std::runtime_error when the stream reports a write error.
  void WriteTable(std::ostream& out, int32_t window, bool html_breaks) EXCLUDES(Lock);

  // Restores records from a table text file: the first line is skipped, and
  // every further non-empty line makes a new record from fields 0 (address),
  // 3 (sent total) and 4 (received total), totals not valid as numbers being
  // 0; lines whose address AddHost refuses are skipped. A missing file changes
  // nothing; a file that cannot be read throws std::runtime_error naming it.
  // Holds Lock only while adding the records.
  void LoadFromFile(const std::filesystem::path& name) EXCLUDES(Lock);

 private:
  // The helpers below take nothing.
  void Credit(uint32_t source, uint32_t destination, int64_t bytes) REQUIRES(Lock);
  // Appends a fresh record for `address` and returns its index, or returns -1
  // and makes none when the address is a broadcast address (NetworkSet::Broadcast).
  int AddHost(uint32_t address) REQUIRES(Lock);
  // Add `bytes` to the total and the delta of record `index`, saturating.
  // REQUIRES: also 0 <= index < Hosts.size().
  void AddSent(int index, int64_t bytes) REQUIRES(Lock);
  void AddReceived(int index, int64_t bytes) REQUIRES(Lock);
  // Orders Hosts by SendTotal + RecvTotal, largest first.
  void SortByTotal() REQUIRES(Lock);

  mutable common::Mutex Lock;
  std::vector<LIP> Hosts GUARDED_BY(Lock);
  HostIndex Index GUARDED_BY(Lock);
  NetworkSet Networks GUARDED_BY(Lock);
  const int32_t WindowSize = 5;
};

}  // namespace flowkeeper
