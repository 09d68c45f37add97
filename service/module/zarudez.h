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
#include "service/pages/metrics_settings.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace flowkeeper {

class CollectorCounters;
class FlowCollector;
class HttpServer;
class RouteTable;
class Router;
class TickLoop;
class TlsFiles;

// One per process. Construction is the service's creation (log, settings,
// its main router with the traffic monitor and host-name table, inactive
// HTTP server); each start adds the other routers its settings name
// ([Router NAME]). Destruction frees the HTTP server, then the log, then the
// routers (see Router). The main router's pages are at the top of the
// paths; the flow collector and the HTTP server are the service's, one
// each. ServiceStart, ServiceStop and the install steps run on the
// controlling thread; each router's poll tick runs on a thread of its own
// (a slow router delays no other), the save tick on one more; ServiceStart
// starts them.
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

  void Timer1Timer();     // poll tick of every router, one after the other
  void SaveTimerTimer() EXCLUDES(SaveMutex);  // save tick: snapshot files and the clearing schedule

  const std::string& ServiceName() const { return Identity.Name; }
  const std::string& DisplayName() const { return Identity.Display; }
  uint16_t ServicePort() const { return Port; }
  // The flow collector's counters; null unless TrafficSource is Flow and the service started.
  const CollectorCounters* FlowCounters() const;

 private:
  void LoadServiceName();
  // Registers every router's pages, named as `plan` names them, and the service's, before the server starts.
  void MountPages(const StartPlan& plan);
  void StartHttpServer(uint16_t port, AccessRules access);
  // Replaces the routers after the main one with those `plan` names, each set up with its networks
  // and its table read. REQUIRES: the collector and the ticks stopped.
  void SetUpOtherRouters(const StartPlan& plan);
  // With TrafficSource=Flow for any router: each flow router's fold, devices and peers (unless
  // Peers=No) and the collector's socket (not yet its thread), which hands each router the
  // datagrams of its exporters.
  // Returns whether a collector was made (then not yet started).
  bool OpenFlowInput(const StartPlan& plan);
  void StartTicks();  // each router's poll thread and the save thread
  // A flow router's status and metrics: its exporters' arrivals, its fold's figures.
  void ShowFlowInput(Router& router, const RouterSettings& settings);
  // The collector's own figures (counters, kernel drops, sampling per exporter), in the status and
  // the metrics of `router`. REQUIRES: Flows made
  void ShowCollector(Router& router);
  void OpenUsage(const StartPlan& plan);  // each router's usage record in usage.db
  Router& MainRouter() { return *Routers.front(); }

  const Environment Env;
  std::shared_ptr<TSniffLogger> Log;
  ServiceNames Identity;
  ServiceSettings Settings;  // read at creation, then fixed
  MetricsSettings Metrics;   // read at creation, then fixed
  uint16_t Port = 0;
  // The main router made at creation, the others by each start; never empty; the first one's
  // pages are at the top of the paths. Each is ticked by its own poll thread (Polls, in the same
  // order) and saved under SaveMutex.
  std::vector<std::unique_ptr<Router>> Routers;
  // The server's pages: registered by ServiceStart while the server is inactive, then only read.
  std::unique_ptr<RouteTable> Routes;
  std::unique_ptr<HttpServer> Server;
  std::shared_ptr<TlsFiles> Tls;  // set by ServiceStart when TlsCertificate and TlsKey are
  // Only when a router counts flows: the service's one flow socket, handing each flow router's
  // datagrams to its fold, which outlives it.
  std::unique_ptr<FlowCollector> Flows;
  bool CollectsFlows = false;  // whether this start made Flows and started it
  std::vector<std::unique_ptr<TickLoop>> Polls;  // made by ServiceStart, one per router
  std::unique_ptr<TickLoop> Ticks;  // the save tick
  common::Mutex SaveMutex;  // one save at a time: save tick or the stop's save
  int LastDay GUARDED_BY(SaveMutex) = 0;
};

}  // namespace flowkeeper
