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
// its router with the traffic monitor and host-name table, inactive HTTP
// server); destruction frees the HTTP server, then the log, then the
// routers (see Router). The service holds one router today, its pages at
// the top of the paths; the flow collector and the HTTP server are the
// service's, one each. ServiceStart, ServiceStop and the install steps run
// on the controlling thread; the ticks run on the tick thread, which
// ServiceStart starts.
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
  // Registers the routers' pages (the main router named `main_name`) and the service's, before the server starts.
  void MountPages(const std::string& main_name);
  void StartHttpServer(uint16_t port, AccessRules access);
  // With TrafficSource=Flow: the router's fold, devices and peers (unless Peers=No) and the
  // collector's socket (not yet its thread).
  void OpenFlowInput(const StartPlan& plan);
  void ShowSampling();  // the sampling per exporter in the status and the metrics; REQUIRES: Flows made
  Router& MainRouter() { return *Routers.front(); }

  const Environment Env;
  std::shared_ptr<TSniffLogger> Log;
  ServiceNames Identity;
  ServiceSettings Settings;  // read at creation, then fixed
  uint16_t Port = 0;
  // Made at creation, never empty; the first one's pages are at the top of the paths. Each is
  // ticked by the poll tick and saved under SaveMutex.
  std::vector<std::unique_ptr<Router>> Routers;
  // The server's pages: registered by ServiceStart while the server is inactive, then only read.
  std::unique_ptr<RouteTable> Routes;
  std::unique_ptr<HttpServer> Server;
  std::shared_ptr<TlsFiles> Tls;  // set by ServiceStart when TlsCertificate and TlsKey are
  // Only with TrafficSource=Flow: the service's one flow socket, handing its datagrams to the
  // main router's fold, which outlives it.
  std::unique_ptr<FlowCollector> Flows;
  std::unique_ptr<TickLoop> Ticks;
  common::Mutex SaveMutex;  // one save at a time: save tick or the stop's save
  int LastDay GUARDED_BY(SaveMutex) = 0;
};

}  // namespace flowkeeper
