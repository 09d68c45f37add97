// One router's state in the service: its settings, host table, names, fold, peers, usage record, files and poll tick.
#pragma once

#include "common/clock.h"
#include "common/days.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "service/module/ipv6_traffic.h"
#include "service/module/settings.h"
#include "service/pages/metrics_settings.h"
#include "service/pages/poll_record.h"
#include "service/pages/routes.h"
#include "service/pages/service_pages.h"
#include "service/usage/usage_settings.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace flowkeeper {

class DeviceTable;
class FlowFold;
class PeerTracker;
class TGetIPS;
class TTrafficMonitor;
class UsageRecorder;

// Everything the service keeps of one router, made from its settings: the
// traffic monitor (host table and history), the host-name and device tables,
// with flows the fold and the peer tracker, the usage record, the poll
// record and the pages' view of them, and the files in its home folder
// (traffic.txt and the month files, their names told apart by a suffix for
// every router but the main one). The service module owns its routers and
// drives them: the start steps in the order below on the controlling
// thread, Tick on the router's own poll thread, the saves under the module's
// save lock. Tick and the save steps exclude each other (TickMutex), so a
// save sees no half-done poll; lock order: the module's save lock, then
// TickMutex. The flow collector is the module's (one socket per service); it
// hands this router's datagrams to Fold(). Destruction frees the pages, then the fold (which
// tells the peers), the peers and the traffic monitor; the host-name table
// lives as long as the last of its refresh threads.
class Router {
 public:
  // `other_name` is empty for the main router, whose files (traffic.txt,
  // 2026-12.txt) and log lines are named as they always were; another
  // router's files carry its name (traffic-NAME.txt, 2026-12-NAME.txt), and
  // so do its log lines of polls and clearings.
  Router(ServiceSettings settings, const MetricsSettings& metrics, ServicePages::Identity identity,
         std::filesystem::path home, const common::Clock& clock, std::string other_name = "");
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Start steps. Adds the monitored networks to the host table (logged).
  void SetupNetworks(const std::vector<StartSettings::Network>& networks);
  // Reads the table saved in its traffic file.
  void LoadTable();
  // With TrafficSource=Flow: the fold, the device table and the peers (unless `keep_peers` is false).
  // REQUIRES: networks set up.
  void OpenFold(Ipv6Traffic ipv6, bool keep_peers);
  // The usage record in `file`, in the status and the metrics.
  void OpenUsage(const std::filesystem::path& file, const UsageSettings& settings);
  // Begins the usage record's period from the table; REQUIRES: OpenUsage.
  void StartUsage();
  // Starts refreshing the host names (nothing without a router login).
  void StartNames();

  // The poll tick: polls the router, or folds the flows of the last second, into a snapshot; moves the peers on.
  void Tick() EXCLUDES(TickMutex);
  // The save tick's steps: the usage file, the clearing of the totals (logged), the table files.
  void SaveUsage() EXCLUDES(TickMutex);
  void Clear(const common::LocalDate& today) EXCLUDES(TickMutex);
  void SaveTables(const common::LocalDate& today) EXCLUDES(TickMutex);
  // The file the table is saved in: traffic.txt, or traffic-NAME.txt.
  std::filesystem::path TableFile() const;

  const ServiceSettings& Settings() const { return Setup; }
  ServicePages& Source() { return *View; }
  // What the pages of this router read, to mount them.
  RouterPages Pages() const;
  // The fold the flow collector hands its datagrams to; null unless OpenFold made it.
  FlowFold* Fold() { return FlowFolder.get(); }

 private:
  // Logs what becomes of IPv6 flows; with Device and a router login makes (once) the device table
  // that the names refresh feeds, the flow fold asks and the pages list. REQUIRES: networks set up.
  void StartDevices(Ipv6Traffic ipv6);
  void ShowPeers();  // makes the peer tracker and its metrics
  void SaveTable(const std::filesystem::path& path) REQUIRES(TickMutex);
  std::filesystem::path MonthFile(int year, int month) const;
  std::string Named(const std::string& line) const;  // `line` with " (router NAME)" for another router

  const ServiceSettings Setup;
  const std::filesystem::path Home;
  const std::string OtherName;   // empty for the main router
  const std::string FileSuffix;  // "-NAME" for another router
  // Held by a poll tick and by each save step: a save never sees a poll half done.
  common::Mutex TickMutex;
  const common::Clock& Clock;
  std::unique_ptr<TTrafficMonitor> Monitor;
  std::shared_ptr<TGetIPS> Names;  // absent without a router login
  // Absent unless flows are counted, IPv6Traffic=Device and there is a router login; shared with
  // the names refresh, read by the flow fold and the pages.
  std::shared_ptr<DeviceTable> Devices;
  PollRecord Polls;  // written by the poll tick, read by the pages
  std::unique_ptr<ServicePages> View;  // what the pages read
  // Only with TrafficSource=Flow: per host, its top peers and services; told of the flows the
  // fold credits, moved on a second and turned to a new day by the poll tick, read by the pages.
  std::unique_ptr<PeerTracker> Peers;        // FlowFolder's observer: freed after it
  std::unique_ptr<FlowFold> FlowFolder;      // only with TrafficSource=Flow; outlives the collector
  std::unique_ptr<UsageRecorder> Usage;      // made by OpenUsage; saved under the module's save lock
};

}  // namespace flowkeeper
