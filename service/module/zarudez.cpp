// The service module.
#include "service/module/zarudez.h"

#include "common/clock.h"
#include "common/ini_file.h"
#include "service/flow/flow_collector.h"
#include "service/flow/flow_fold.h"
#include "service/flow/flow_settings.h"
#include "service/pages/flow_input_status.h"
#include "service/pages/flow_metrics.h"
#include "service/pages/routes.h"
#include "service/pages/sampling_figures.h"
#include "service/pages/fold_metrics.h"
#include "service/http/http_server.h"
#include "service/module/access_settings.h"
#include "service/module/router.h"
#include "service/pages/access_metrics.h"
#include "service/pages/metrics_settings.h"
#include "service/module/tick_loop.h"
#include "service/http/route_table.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <stdexcept>

namespace flowkeeper {

namespace {

constexpr std::chrono::milliseconds kPollInterval{1000};
constexpr std::chrono::milliseconds kSaveInterval{15000};

// The settings file: the one named on the command line, else Flowkeeper.ini in the home folder.
std::filesystem::path SettingsPath(const TZarudez::Environment& environment) {
  return environment.Settings.empty() ? environment.Home / "Flowkeeper.ini" : environment.Settings;
}

// The one place where a failure of the creation or the start is logged: `step`
// runs, and what it throws is logged (a bad setting with its notes), then
// thrown on to end the creation or the start.
template <typename Step>
auto Logged(Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const SettingError& error) {
    for (const std::string& note : error.Notes) LogInfo(note);
    LogError(error.Logged);
    throw;
  } catch (const std::exception& error) {
    LogError(error.what());
    throw;
  }
}

void ReportTickFailure(const std::string& message) { std::cerr << "flowkeeper: " << message << std::endl; }

// The arrivals of `exporters` alone, and every foreign sender.
ArrivalTimes ArrivalsOf(ArrivalTimes times, const std::vector<uint32_t>& exporters) {
  std::erase_if(times.Exporters, [&exporters](const SourceArrival& source) {
    return std::find(exporters.begin(), exporters.end(), source.Address) == exporters.end();
  });
  return times;
}

}  // namespace

TZarudez::TZarudez(Environment environment) : Env(std::move(environment)) {
  Log = std::make_shared<TSniffLogger>(Env.Home / "Flowkeeper.log");
  InstallLog(Log);
  LogInfo("Starting up zarudez service");
  LoadServiceName();

  const common::IniFile settings_file = LoadSettingsFile(SettingsPath(Env));
  Settings = Logged([&] { return ServiceSettings::Read(settings_file); });
  Metrics = Logged([&] { return MetricsSettings::Read(settings_file); });
  LogInfo("Mikrotik user: " + Settings.User);
  LogInfo("Mikrotik IP: " + Settings.Router);

  Routers.push_back(std::make_unique<Router>(
      Settings, Metrics, ServicePages::Identity{FLOWKEEPER_VERSION, Env.Clock.WallNow()}, Env.Home, Env.Clock));
  Routes = std::make_unique<RouteTable>();
  Server = std::make_unique<HttpServer>(*Routes);
  MainRouter().Source().AddExtraMetrics([server = Server.get()] { return AccessMetrics(server->Refusals()); });
  Ticks = std::make_unique<TickLoop>(std::vector<TickLoop::Tick>{{kSaveInterval, [this] { SaveTimerTimer(); }}},
                                     ReportTickFailure, Env.Clock);
}

TZarudez::~TZarudez() {
  for (const std::unique_ptr<TickLoop>& poll : Polls) poll->Stop();
  Ticks->Stop();
  Flows.reset();
  Server->Stop();
  Server.reset();
  InstallLog(nullptr);
  Routers.clear();
}

void TZarudez::LoadServiceName() {
  Identity = Logged([this] { return ServiceNames::Read(LoadSettingsFile(SettingsPath(Env))); });
}

void TZarudez::ServiceBeforeInstall() { LoadServiceName(); }

void TZarudez::ServiceReload() {
  if (!Tls) return;
  try {
    Tls->Reload();
    LogInfo("TLS certificate and key read again from " + Tls->Certificate().string());
  } catch (const std::exception& error) {
    LogError(std::string("The TLS files in use stay: ") + error.what());
  }
}

void TZarudez::ServiceStart() {
  bool collect = false;
  Logged([this, &collect] {
    // Every setting is checked before anything is opened, and the ports are opened before the
    // usage file: a start that fails leaves the home as it was (its log aside).
    StartPlan plan = ReadStartPlan(LoadSettingsFile(SettingsPath(Env)));
    MainRouter().SetupNetworks(plan.Start.Networks);
    SetUpOtherRouters(plan);
    LogInfo("Flowkeeper Port: " + std::to_string(plan.Start.ServicePort));
    if (plan.Access.ClearPasswordWarning) LogInfo(*plan.Access.ClearPasswordWarning);
    Tls = plan.Access.Rules.Tls;
    if (Tls) LogInfo("HTTPS with the certificate " + Tls->Certificate().string());
    MainRouter().LoadTable();
    collect = OpenFlowInput(plan);
    OpenUsage(plan);
    MountPages(plan);
    StartHttpServer(plan.Start.ServicePort, std::move(plan.Access.Rules));
    for (const std::unique_ptr<Router>& router : Routers) router->StartUsage();
    if (collect) Flows->Start();
  });
  CollectsFlows = collect;
  for (const std::unique_ptr<Router>& router : Routers) router->StartNames();
  LogInfo("Service started");
  StartTicks();
}

void TZarudez::SetUpOtherRouters(const StartPlan& plan) {
  Polls.clear();
  Routers.resize(1);
  for (size_t i = 1; i < plan.Routers.size(); ++i) {
    const RouterSettings& settings = plan.Routers[i];
    const bool flows = settings.Flow.Source == TrafficSource::Flow;
    auto router = std::make_unique<Router>(settings.Link, Metrics,
                                           ServicePages::Identity{FLOWKEEPER_VERSION, Env.Clock.WallNow()}, Env.Home,
                                           Env.Clock, settings.Name);
    LogInfo("Router " + settings.Name + " (" + settings.Link.Router + ", " + (flows ? "flows" : "accounting") +
            "): its totals are kept in " + router->TableFile().string());
    router->SetupNetworks(settings.Networks);
    router->LoadTable();
    Routers.push_back(std::move(router));
  }
}

void TZarudez::OpenUsage(const StartPlan& plan) {
  for (size_t i = 0; i < Routers.size(); ++i) {
    UsageSettings usage = plan.Usage;
    usage.Router = plan.Routers[i].Name;
    usage.Quotas = plan.Routers[i].Quotas;
    Routers[i]->OpenUsage(Env.Home / "usage.db", usage);
  }
}

void TZarudez::StartTicks() {
  Polls.clear();
  for (const std::unique_ptr<Router>& router : Routers) {
    Polls.push_back(std::make_unique<TickLoop>(
        std::vector<TickLoop::Tick>{{kPollInterval, [&router = *router] { router.Tick(); }}}, ReportTickFailure,
        Env.Clock));
  }
  for (const std::unique_ptr<TickLoop>& poll : Polls) poll->Start();
  Ticks->Start();
}

void TZarudez::MountPages(const StartPlan& plan) {
  RouteTable routes;
  std::vector<RouterPages> pages;
  for (size_t i = 0; i < Routers.size(); ++i) {
    pages.push_back(Routers[i]->Pages());
    pages.back().Name = plan.Routers[i].Name;
  }
  MountRoutersPages(routes, pages);
  MountServicePages(routes, MainRouter().Source());
  *Routes = std::move(routes);
}

void TZarudez::StartHttpServer(uint16_t port, AccessRules access) {
  try {
    Server->Start(port, std::move(access));
  } catch (const std::exception& error) {
    LogError("Cannot listen on tcp port " + std::to_string(port));
    // The log's next line is the reason alone; standard error names the port and its setting too.
    throw SettingError("Cannot listen on tcp port " + std::to_string(port) + " (ServicePort): " + error.what(), {},
                       error.what());
  }
  Port = Server->Port();
}

bool TZarudez::OpenFlowInput(const StartPlan& plan) {
  std::vector<size_t> flow_routers;
  std::map<uint32_t, uint64_t> sampling;
  for (size_t i = 0; i < plan.Routers.size(); ++i) {
    const FlowSettings& flow = plan.Routers[i].Flow;
    if (flow.Source != TrafficSource::Flow) continue;
    flow_routers.push_back(i);
    sampling.insert(flow.Sampling.begin(), flow.Sampling.end());
  }
  if (flow_routers.empty()) return false;
  const uint16_t port = plan.Routers[flow_routers.front()].Flow.Port;
  LogInfo("Traffic source: flows on udp port " + std::to_string(port));
  std::vector<FlowCollector::Destination> destinations;
  for (size_t i : flow_routers) {
    Routers[i]->OpenFold(plan.Routers[i].Ipv6, plan.Access.KeepPeers);
    destinations.push_back({plan.Routers[i].Flow.Exporters, Routers[i]->Fold()});
  }
  Flows.reset();  // the previous start's socket, if any, frees the port
  Flows = std::make_unique<FlowCollector>(port, std::move(destinations), Env.Clock);
  Flows->StateSampling(sampling);
  ShowCollector(*Routers[flow_routers.front()]);
  for (size_t i : flow_routers) ShowFlowInput(*Routers[i], plan.Routers[i]);
  return true;
}

void TZarudez::ShowCollector(Router& router) {
  const SamplingTable& sampling = Flows->Sampling();
  ServicePages& pages = router.Source();
  pages.AddExtraMetrics([&sampling] { return std::vector<MetricFamily>{SamplingMetric(sampling.Snapshot())}; });
  pages.SetFlowSampling([&sampling] { return SamplingFigures(sampling.Snapshot()); });
  pages.AddExtraMetrics([this] { return FlowMetrics(Flows->Counters().Snapshot(), Flows->Arrivals().Snapshot()); });
  pages.SetFlowKernelDrops([this] { return Flows->Counters().Snapshot().KernelDroppedDatagrams; });
}

void TZarudez::ShowFlowInput(Router& router, const RouterSettings& settings) {
  ServicePages& pages = router.Source();
  FlowFold& fold = *router.Fold();
  pages.SetTrafficSource("Flow");
  const ArrivalMoment started{Env.Clock.WallNow(), Env.Clock.SteadyNow()};
  pages.SetFlowInput([this, exporters = settings.Flow.Exporters, silence = settings.Flow.Silence, started] {
    return FlowInputStatus(
        JudgeArrivals(ArrivalsOf(Flows->Arrivals().Snapshot(), exporters), silence, Env.Clock.SteadyNow(), started));
  });
  pages.AddExtraMetrics([&fold] { return FoldMetrics(fold.Counters()); });
  pages.SetIpv6Unattributed([&fold] { return fold.Counters().Ipv6UnattributedBytes; });
}

const CollectorCounters* TZarudez::FlowCounters() const { return Flows ? &Flows->Counters() : nullptr; }

void TZarudez::ServiceStop() {
  // No poll may count bytes after the final save: the router has already
  // forgotten them.
  for (const std::unique_ptr<TickLoop>& poll : Polls) poll->Stop();
  Ticks->Stop();
  if (CollectsFlows) {
    // The flows received since the last tick belong in the final save.
    Flows->Stop();
    for (const std::unique_ptr<Router>& router : Routers) {
      if (router->Fold() != nullptr) router->Tick();
    }
  }
  try {
    SaveTimerTimer();
  } catch (...) {
    if (CollectsFlows) Flows->Start();
    for (const std::unique_ptr<TickLoop>& poll : Polls) poll->Start();
    Ticks->Start();
    throw;
  }
  Server->Stop();
  LogInfo("Service stopped");
}

void TZarudez::Timer1Timer() {
  for (const std::unique_ptr<Router>& router : Routers) router->Tick();
}

void TZarudez::SaveTimerTimer() {
  common::MutexLock guard(SaveMutex);
  const common::LocalDate today = common::LocalDateOf(Env.Clock.NowAsDays());
  const ClearingStep step = NextClearing(LastDay, today, Settings.Schedule);
  // The usage file first: a kill between the two writes may then lose bytes
  // from the totals, never count them twice in the usage.
  for (const std::unique_ptr<Router>& router : Routers) router->SaveUsage();
  // Clear before writing: a save that clears leaves the cleared table on
  // disk, so a stop right after the turn cannot bring the old totals back.
  if (step.Clear) {
    for (const std::unique_ptr<Router>& router : Routers) router->Clear(today);
  }
  LastDay = step.LastDay;
  for (const std::unique_ptr<Router>& router : Routers) router->SaveTables(today);
}

}  // namespace flowkeeper
