// The service module: builds the service's objects from its settings, starts and stops it, runs its ticks.
#pragma once

#include "common/clock.h"
#include "common/days.h"
#include "common/ini_file.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "service/http/access_rules.h"
#include "service/log.h"
#include "service/module/settings.h"
#include "service/module/start_plan.h"
#include "service/pages/poll_record.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace flowkeeper {

class CollectorCounters;
class DeviceTable;
class FlowCollector;
class FlowFold;
class HttpServer;
class PeerTracker;
class RouteTable;
class ServicePages;
class TGetIPS;
class TickLoop;
class TlsFiles;
class TTrafficMonitor;
class UsageRecorder;

// One per process. Construction is the service's creation (log, settings,
// traffic monitor, host-name table, inactive HTTP server); destruction frees
// the HTTP server, then the traffic monitor, then the log. The host-name
// table is shared with its refresh threads and lives as long as the last of
// them. ServiceStart, ServiceStop and the install steps run on the
// controlling thread; the ticks run on the tick thread, which ServiceStart
// starts.
class TZarudez {
 public:
  struct Environment {
    std::filesystem::path Home;  // settings, log, snapshot files
    // Today's date for the clearing schedule, the ticks' and the name refresh's
    // time; outlives the service and its refresh threads.
    const common::Clock& Clock;
    std::filesystem::path Settings{};  // the settings file; empty: Home / "Flowkeeper.ini"
  };

  // Throws std::runtime_error when the log cannot be written or a setting read
  // at creation cannot be used (logged); the creation stops there.
  explicit TZarudez(Environment environment);
  ~TZarudez();
  TZarudez(const TZarudez&) = delete;
  TZarudez& operator=(const TZarudez&) = delete;

  // Throws when the start failed (already logged): a bad setting (network and
  // mask lists, ports, usage settings or quotas, flow settings), a snapshot
  // file that cannot be read, a port that cannot be opened.
  void ServiceStart();
  // Throws when the final save failed; the service then goes on running.
  void ServiceStop();
  // Re-reads the service's names, as done before installing or uninstalling.
  void ServiceBeforeInstall();
  // SIGHUP: reads the TLS certificate and key again (logged); open
  // connections keep theirs. A failure keeps the files in use.
  void ServiceReload();

  void Timer1Timer();     // poll tick
  void SaveTimerTimer() EXCLUDES(SaveMutex);  // save tick: snapshot files and the clearing schedule

  const std::string& ServiceName() const { return Identity.Name; }
  const std::string& DisplayName() const { return Identity.Display; }
  uint16_t ServicePort() const { return Port; }
  // The flow collector's counters; null unless TrafficSource is Flow and the service started.
  const CollectorCounters* FlowCounters() const;

 private:
  void LoadServiceName();
  void SetupNetworks(const std::vector<StartSettings::Network>& networks);
  void ShowUsage();   // the usage record in the status and the metrics, before the server starts
  void MountPages();  // registers the pages, before the server starts
  void StartHttpServer(uint16_t port, AccessRules access);
  // With TrafficSource=Flow: the fold, the devices, the peers (unless Peers=No) and the collector's
  // socket (not yet its thread).
  void OpenFlowInput(const StartPlan& plan);
  void ShowPeers();     // makes the peer tracker and its pages, before the server starts
  void ShowSampling();  // the sampling per exporter in the status and the metrics; REQUIRES: Flows made
  // Logs what becomes of IPv6 flows; with Device and a router login makes (once) the device table
  // that the names refresh feeds, the flow fold asks and the pages list. REQUIRES: networks set up.
  void StartDevices(Ipv6Traffic ipv6);
  void SaveTable(const std::filesystem::path& path);
  void ClearHistory(const common::LocalDate& today) REQUIRES(SaveMutex);

  const Environment Env;
  std::shared_ptr<TSniffLogger> Log;
  ServiceNames Identity;
  ServiceSettings Settings;  // read at creation, then fixed
  uint16_t Port = 0;
  std::unique_ptr<TTrafficMonitor> Monitor;
  std::shared_ptr<TGetIPS> Names;  // absent without a router login
  // Absent unless flows are counted, IPv6Traffic=Device and there is a router login; shared with
  // the names refresh, read by the flow collector and the pages.
  std::shared_ptr<DeviceTable> Devices;
  PollRecord Polls;  // written by the poll tick, read by the pages
  std::unique_ptr<ServicePages> Pages;
  // The server's pages: registered by ServiceStart while the server is inactive, then only read.
  std::unique_ptr<RouteTable> Routes;
  std::unique_ptr<HttpServer> Server;
  std::shared_ptr<TlsFiles> Tls;  // set by ServiceStart when TlsCertificate and TlsKey are
  // Only with TrafficSource=Flow: per host, its top peers and services; told of the flows the
  // fold credits, moved on a second and turned to a new day by the poll tick, read by the pages.
  std::unique_ptr<PeerTracker> Peers;   // Fold's observer: freed after Fold and Flows
  std::unique_ptr<FlowFold> Fold;        // only with TrafficSource=Flow; outlives Flows
  std::unique_ptr<FlowCollector> Flows;  // only with TrafficSource=Flow
  std::unique_ptr<TickLoop> Ticks;
  std::unique_ptr<UsageRecorder> Usage;  // made by ServiceStart; used under SaveMutex
  common::Mutex SaveMutex;  // one save at a time: save tick or the stop's save
  int LastDay GUARDED_BY(SaveMutex) = 0;
};

}  // namespace flowkeeper
