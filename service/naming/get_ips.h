// The host-name table: the router's DHCP leases and static DNS entries, refreshed over SSH (with the device tables).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "service/naming/host_names.h"
#include "service/naming/get_ip_trigger.h"
#include "service/naming/ssh_runner.h"

namespace flowkeeper {

class DeviceTable;

// Holds the two name lists and refreshes them from the router, one refresh
// at a time, each on a TGetIPTrigger thread; renders them for the "/ip" page.
//
// A refresh logs in once and runs its commands on that connection one after
// another; a router that refuses a second command on a connection gets one
// connection per command from then on (logged once). While refreshes fail
// (a query failed), StartRefresh starts none until a growing pause has
// passed: kFirstRetry after the first failed refresh, then twice as long
// each time, at most kLongestRetry. The log tells once that refreshes back
// off and once when one succeeds again; in between a failure is logged only
// when its error differs from the last one logged.
//
// Locks: ListsLock guards the lists and the names built from them; StateLock
// guards the refresh's state (running, its thread, its start, the pause, the
// counters) and the device table. A refresh takes ListsLock only to publish
// a rebuilt list, a listing only to copy one. No thread holds both. User,
// RouterAddress, Password, Options, Runner, RefreshInterval and the clock are
// fixed at construction; DeleteSuffix and UppercaseStatic are set before the
// first refresh and only read afterwards. The destructor waits for a
// running refresh, which stops before its next query.
class TGetIPS {
 public:
  static constexpr const char* kStaticCommand = "/ip dns static print detail without-paging";
  static constexpr const char* kLeaseCommand = "/ip dhcp-server lease print detail without-paging";
  static constexpr const char* kNeighbourCommand = "/ipv6 neighbor print detail without-paging";
  static constexpr const char* kArpCommand = "/ip arp print detail without-paging";
  static constexpr std::chrono::seconds kFirstRetry{10};
  static constexpr std::chrono::seconds kLongestRetry{300};

  // `router_address` is the `Mikrotik` setting; SSH goes to its host part
  // (SshHostOf). `clock` times the staleness rule and the pauses and
  // outlives the table. A null `runner` means the libssh runner.
  TGetIPS(std::string user, std::string router_address, std::string password, SshOptions options,
          const common::Clock& clock, std::unique_ptr<SshRunner> runner = nullptr);
  TGetIPS(const TGetIPS&) = delete;
  TGetIPS& operator=(const TGetIPS&) = delete;
  ~TGetIPS();

  // REQUIRES: called before the first refresh starts.
  void SetDeleteSuffix(std::string suffix);
  void SetUppercaseStatic(bool flag);

  // The device table that each refresh also feeds (the leases' MAC
  // addresses, and the IPv6 neighbour and ARP queries); none by default.
  void SetDevices(std::shared_ptr<DeviceTable> devices) EXCLUDES(StateLock);

  // Starts one refresh on a new TGetIPTrigger thread, returns at once, and
  // sets LastStart. Starts none and returns false when a refresh is running
  // already or refreshes pause after failures.
  bool StartRefresh() EXCLUDES(StateLock);
  // Waits until no refresh runs; false if one still runs after `timeout`.
  bool WaitForRefresh(std::chrono::milliseconds timeout) EXCLUDES(StateLock);

  // The whole refresh: the static DNS query, then the lease query, then
  // with a device table the IPv6 neighbour and the ARP queries. A query
  // that fails logs "Cannot get DNS: " / "Cannot get DHCP: " /
  // "Cannot get IPv6 neighbours: " / "Cannot get ARP: " with the query's log
  // form, then "Error code: " with the code and message (and a third line
  // for a refused host key), and leaves its list as it was. When the login
  // fails, the queries after the one it was for are not tried.
  void Refresh() EXCLUDES(StateLock, ListsLock);
  // Rebuild StaticEntries / Leases (and the device table's leases) from a command's output.
  void ReadStatic(std::string_view output) EXCLUDES(ListsLock);
  void ReadLeases(std::string_view output) EXCLUDES(StateLock, ListsLock);
  // Feed the device table from a command's output (nothing without one).
  void ReadNeighbours(std::string_view output) EXCLUDES(StateLock);
  void ReadArp(std::string_view output) EXCLUDES(StateLock);

  // The query as it is written to the log, as a command line without the
  // program, so that an administrator can read and retry it by hand:
  // user@host [-P port] -pw <asterisks> "command".
  std::string LogForm(std::string_view command, std::string_view asterisks) const;

  // Fills `lines` with the listing (headings, entries, counts); may start a
  // refresh when the entries are stale (RefreshInterval seconds since LastStart).
  void BuildListing(std::vector<std::string>& lines) EXCLUDES(StateLock, ListsLock);
  // Cuts DeleteSuffix (ASCII case-insensitive) off every line that ends with its first occurrence.
  void StripSuffix(std::vector<std::string>& lines) const;
  // Appends the listing to `text`, every line followed by "<br>\r"; "<" and ">"
  // inside lines are written as "&lt;" and "&gt;".
  void RenderHosts(std::string& text) EXCLUDES(StateLock, ListsLock);

  double LastStartDays() const EXCLUDES(StateLock);

  // Names by address from both lists: the static DNS name where there is
  // one, else the lease's host name, with DeleteSuffix cut off as the
  // listing does. Rebuilt whenever a query loads a list; never null.
  std::shared_ptr<const HostNames> Names() const EXCLUDES(ListsLock);
  // Seconds since a query last loaded a list, or a negative number when none has.
  double NamesAgeSeconds() const EXCLUDES(ListsLock);
  // Refreshes run to their end, and those of them in which a query failed.
  std::uint64_t Refreshes() const EXCLUDES(StateLock);
  std::uint64_t RefreshFailures() const EXCLUDES(StateLock);

 private:
  struct Query;
  // Runs `command` on `session`, logging in first when there is none or
  // each command has a connection of its own.
  std::string RunOnSession(std::unique_ptr<SshSession>& session, const std::string& command) EXCLUDES(StateLock);
  void LogFailure(const Query& query, const SshError& error) EXCLUDES(StateLock);
  // Counts the refresh and starts, lengthens or ends the pause.
  void EndRefresh(bool failed) EXCLUDES(StateLock);
  bool StopAsked() const EXCLUDES(StateLock);
  // Append a copy of the list to `lines`; return its count.
  size_t CopyStatic(std::vector<std::string>& lines) const REQUIRES(ListsLock);
  size_t CopyLeases(std::vector<std::string>& lines) const REQUIRES(ListsLock);
  void FinishRefresh() EXCLUDES(StateLock);
  std::shared_ptr<DeviceTable> AttachedDevices() const EXCLUDES(StateLock);
  void PublishNames() REQUIRES(ListsLock);
  friend class TGetIPTrigger;

  const std::string User;
  const std::string RouterAddress;
  const std::string Password;
  const SshOptions Options;
  const std::unique_ptr<SshRunner> Runner;
  const int RefreshInterval = 300;
  std::string DeleteSuffix;
  bool UppercaseStatic = false;
  const common::Clock& Clock;

  mutable common::Mutex ListsLock;
  std::vector<std::string> Leases GUARDED_BY(ListsLock);
  std::vector<std::string> StaticEntries GUARDED_BY(ListsLock);
  std::shared_ptr<const HostNames> NameTable GUARDED_BY(ListsLock) = std::make_shared<const HostNames>();
  double NamesLoaded GUARDED_BY(ListsLock) = 0.0;  // days; 0 until a query loaded a list

  mutable common::Mutex StateLock;
  common::CondVar RefreshDone;
  bool RefreshRunning GUARDED_BY(StateLock) = false;
  bool Stopping GUARDED_BY(StateLock) = false;
  std::unique_ptr<TGetIPTrigger> Trigger GUARDED_BY(StateLock);  // the latest refresh's thread
  double LastStart GUARDED_BY(StateLock) = 0.0;
  std::uint64_t RefreshCount GUARDED_BY(StateLock) = 0;
  std::uint64_t RefreshFailureCount GUARDED_BY(StateLock) = 0;
  int FailedInARow GUARDED_BY(StateLock) = 0;
  double PauseUntil GUARDED_BY(StateLock) = 0.0;  // days; no refresh starts before
  std::string LastFailureLogged GUARDED_BY(StateLock);
  bool OneConnectionPerCommand GUARDED_BY(StateLock) = false;
  std::shared_ptr<DeviceTable> Devices GUARDED_BY(StateLock);
};

}  // namespace flowkeeper
