// The host-name table: the router's DHCP leases and static DNS entries, refreshed over SSH (with the device tables).
#pragma once

#include <atomic>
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
#include "service/naming/ssh_runner.h"

namespace flowkeeper {

class DeviceTable;

// Holds the two name lists and refreshes them from the router on a
// TGetIPTrigger thread; renders them for the "/ip" page.
//
// Ownership: must be owned by a std::shared_ptr (StartRefresh hands a copy to
// the refresh thread, so the table outlives every refresh).
//
// Locks: LeasesLock guards Leases, StaticLock guards StaticEntries; a refresh
// takes the write side only to publish a rebuilt list, a listing the read side
// only to copy one; no thread ever holds both. RefreshMutex guards
// RefreshRunning. NamesLock guards NameTable. DevicesLock guards Devices. LastStart, NamesLoaded and the
// refresh counters are atomic. User, RouterAddress, Password, Options,
// Runner and RefreshInterval are fixed at construction; DeleteSuffix,
// UppercaseStatic and the clock are set before the first refresh and only
// read afterwards.
class TGetIPS : public std::enable_shared_from_this<TGetIPS> {
 public:
  static constexpr const char* kStaticCommand = "/ip dns static print detail without-paging";
  static constexpr const char* kLeaseCommand = "/ip dhcp-server lease print detail without-paging";
  static constexpr const char* kNeighbourCommand = "/ipv6 neighbor print detail without-paging";
  static constexpr const char* kArpCommand = "/ip arp print detail without-paging";

  // `router_address` is the `Mikrotik` setting; SSH goes to its host part
  // (SshHostOf). A null `runner` means the libssh runner.
  TGetIPS(std::string user, std::string router_address, std::string password, SshOptions options,
          std::unique_ptr<SshRunner> runner = nullptr);
  TGetIPS(const TGetIPS&) = delete;
  TGetIPS& operator=(const TGetIPS&) = delete;

  // REQUIRES: called before the first refresh starts.
  void SetDeleteSuffix(std::string suffix);
  void SetUppercaseStatic(bool flag);
  // The clock of the staleness rule (common::SystemClock() by default); it
  // outlives the table. REQUIRES: called before the first refresh starts.
  void SetClock(const common::Clock& clock);

  // The device table that each refresh also feeds (the leases' MAC
  // addresses, and the IPv6 neighbour and ARP queries); none by default.
  void SetDevices(std::shared_ptr<DeviceTable> devices) EXCLUDES(DevicesLock);

  // Starts one refresh on a new detached TGetIPTrigger thread, returns at once,
  // and sets LastStart. When a refresh is already running it starts none and
  // returns false. REQUIRES: *this is owned by a std::shared_ptr.
  bool StartRefresh();
  // Waits until no refresh runs; false if one still runs after `timeout`.
  bool WaitForRefresh(std::chrono::milliseconds timeout);

  // The whole refresh: the static DNS query, then the lease query, then
  // with a device table the IPv6 neighbour and the ARP queries. A query
  // that fails logs "Cannot get DNS: " / "Cannot get DHCP: " /
  // "Cannot get IPv6 neighbours: " / "Cannot get ARP: " with the query's log
  // form, then "Error code: " with the code and message (and a third line
  // for a refused host key), and leaves its list as it was.
  void Refresh() EXCLUDES(DevicesLock);
  // Rebuild StaticEntries / Leases (and the device table's leases) from a command's output.
  void ReadStatic(std::string_view output);
  void ReadLeases(std::string_view output) EXCLUDES(DevicesLock);
  // Feed the device table from a command's output (nothing without one).
  void ReadNeighbours(std::string_view output) EXCLUDES(DevicesLock);
  void ReadArp(std::string_view output) EXCLUDES(DevicesLock);

  // The query as it is written to the log, as a command line without the
  // program, so that an administrator can read and retry it by hand:
  // user@host [-P port] -pw <asterisks> "command".
  std::string LogForm(std::string_view command, std::string_view asterisks) const;

  // Fills `lines` with the listing (headings, entries, counts); may start a
  // refresh when the entries are stale (RefreshInterval seconds since LastStart).
  void BuildListing(std::vector<std::string>& lines);
  // Cuts DeleteSuffix (ASCII case-insensitive) off every line that ends with its first occurrence.
  void StripSuffix(std::vector<std::string>& lines) const;
  // Appends the listing to `text`, every line followed by "<br>\r"; "<" and ">"
  // inside lines are written as "&lt;" and "&gt;".
  void RenderHosts(std::string& text);

  double LastStartDays() const { return LastStart.load(); }

  // Names by address from both lists: the static DNS name where there is
  // one, else the lease's host name, with DeleteSuffix cut off as the
  // listing does. Rebuilt whenever a query loads a list; never null.
  std::shared_ptr<const HostNames> Names() const;
  // Seconds since a query last loaded a list, or a negative number when none has.
  double NamesAgeSeconds() const;
  // Refreshes run to their end, and those of them in which a query failed.
  std::uint64_t Refreshes() const { return RefreshCount.load(); }
  std::uint64_t RefreshFailures() const { return RefreshFailureCount.load(); }

 private:
  // False when the query failed (and was logged).
  bool RunQuery(const char* command, std::string_view failure, std::string_view asterisks,
                void (TGetIPS::*read)(std::string_view));
  // Append a copy of the list to `lines`; return its count.
  size_t CopyStatic(std::vector<std::string>& lines) const EXCLUDES(StaticLock);
  size_t CopyLeases(std::vector<std::string>& lines) const EXCLUDES(LeasesLock);
  void FinishRefresh();
  std::shared_ptr<DeviceTable> AttachedDevices() const EXCLUDES(DevicesLock);
  void PublishNames();
  friend class TGetIPTrigger;

  mutable common::SharedMutex LeasesLock;
  mutable common::SharedMutex StaticLock;
  std::vector<std::string> Leases GUARDED_BY(LeasesLock);
  std::vector<std::string> StaticEntries GUARDED_BY(StaticLock);
  const std::string User;
  const std::string RouterAddress;
  const std::string Password;
  const SshOptions Options;
  const std::unique_ptr<SshRunner> Runner;
  std::atomic<double> LastStart{0.0};
  mutable common::Mutex NamesLock;
  std::shared_ptr<const HostNames> NameTable GUARDED_BY(NamesLock) = std::make_shared<const HostNames>();
  std::atomic<double> NamesLoaded{0.0};  // days; 0 until a query loaded a list
  std::atomic<std::uint64_t> RefreshCount{0};
  std::atomic<std::uint64_t> RefreshFailureCount{0};
  const int RefreshInterval = 300;
  std::string DeleteSuffix;
  bool UppercaseStatic = false;
  const common::Clock* Clock = &common::SystemClock();

  mutable common::Mutex DevicesLock;
  std::shared_ptr<DeviceTable> Devices GUARDED_BY(DevicesLock);

  common::Mutex RefreshMutex;
  common::CondVar RefreshDone;
  bool RefreshRunning GUARDED_BY(RefreshMutex) = false;
};

}  // namespace flowkeeper
