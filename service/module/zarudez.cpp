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

#include <iostream>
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

}  // namespace

TZarudez::TZarudez(Environment environment) : Env(std::move(environment)) {
  Log = std::make_shared<TSniffLogger>(Env.Home / "Flowkeeper.log");
  InstallLog(Log);
  LogInfo("Starting up zarudez service");
  LoadServiceName();

  const common::IniFile settings_file = LoadSettingsFile(SettingsPath(Env));
  Settings = Logged([&] { return ServiceSettings::Read(settings_file); });
  const MetricsSettings metrics = Logged([&] { return MetricsSettings::Read(settings_file); });
  LogInfo("Mikrotik user: " + Settings.User);
  LogInfo("Mikrotik IP: " + Settings.Router);

  Routers.push_back(std::make_unique<Router>(
      Settings, metrics, ServicePages::Identity{FLOWKEEPER_VERSION, Env.Clock.WallNow()}, Env.Home, Env.Clock));
  Routes = std::make_unique<RouteTable>();
  Server = std::make_unique<HttpServer>(*Routes);
  MainRouter().Source().AddExtraMetrics([server = Server.get()] { return AccessMetrics(server->Refusals()); });
  Ticks = std::make_unique<TickLoop>(
      TickLoop::Tick{kPollInterval, [this] { Timer1Timer(); }},
      TickLoop::Tick{kSaveInterval, [this] { SaveTimerTimer(); }},
      [](const std::string& message) { std::cerr << "flowkeeper: " << message << std::endl; }, Env.Clock);
}

TZarudez::~TZarudez() {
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
  Logged([this] {
    // Every setting is checked before anything is opened, and the ports are opened before the
    // usage file: a start that fails leaves the home as it was (its log aside).
    StartPlan plan = ReadStartPlan(LoadSettingsFile(SettingsPath(Env)));
    for (size_t i = 1; i < plan.Routers.size(); ++i) LogInfo(UnservedRouterLine(plan.Routers[i], plan.Usage.Router));
    MainRouter().SetupNetworks(plan.Start.Networks);
    LogInfo("Flowkeeper Port: " + std::to_string(plan.Start.ServicePort));
    if (plan.Access.ClearPasswordWarning) LogInfo(*plan.Access.ClearPasswordWarning);
    Tls = plan.Access.Rules.Tls;
    if (Tls) LogInfo("HTTPS with the certificate " + Tls->Certificate().string());
    MainRouter().LoadTable();
    OpenFlowInput(plan);
    MainRouter().OpenUsage(Env.Home / "usage.db", plan.Usage);
    MountPages(plan.Routers.front().Name);
    StartHttpServer(plan.Start.ServicePort, std::move(plan.Access.Rules));
    MainRouter().StartUsage();
    if (Flows != nullptr) Flows->Start();
  });
  for (const std::unique_ptr<Router>& router : Routers) router->StartNames();
  LogInfo("Service started");
  Ticks->Start();
}

void TZarudez::MountPages(const std::string& main_name) {
  RouteTable routes;
  RouterPages main = MainRouter().Pages();
  main.Name = main_name;
  MountRoutersPages(routes, {main});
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

void TZarudez::OpenFlowInput(const StartPlan& plan) {
  const FlowSettings& flow = plan.Flow;
  if (flow.Source != TrafficSource::Flow) return;
  LogInfo("Traffic source: flows on udp port " + std::to_string(flow.Port));
  Router& router = MainRouter();
  router.OpenFold(plan);
  FlowFold& fold = *router.Fold();
  Flows = std::make_unique<FlowCollector>(flow.Port, flow.Exporters, fold, Env.Clock);
  Flows->StateSampling(flow.Sampling);
  ShowSampling();
  ServicePages& pages = router.Source();
  pages.SetTrafficSource("Flow");
  pages.AddExtraMetrics([this] { return FlowMetrics(Flows->Counters().Snapshot(), Flows->Arrivals().Snapshot()); });
  const ArrivalMoment started{Env.Clock.WallNow(), Env.Clock.SteadyNow()};
  pages.SetFlowInput([this, silence = flow.Silence, started] {
    return FlowInputStatus(JudgeArrivals(Flows->Arrivals().Snapshot(), silence, Env.Clock.SteadyNow(), started));
  });
  pages.SetFlowKernelDrops([this] { return Flows->Counters().Snapshot().KernelDroppedDatagrams; });
  pages.AddExtraMetrics([&fold] { return FoldMetrics(fold.Counters()); });
  pages.SetIpv6Unattributed([&fold] { return fold.Counters().Ipv6UnattributedBytes; });
}

void TZarudez::ShowSampling() {
  const SamplingTable& sampling = Flows->Sampling();
  ServicePages& pages = MainRouter().Source();
  pages.AddExtraMetrics([&sampling] { return std::vector<MetricFamily>{SamplingMetric(sampling.Snapshot())}; });
  pages.SetFlowSampling([&sampling] { return SamplingFigures(sampling.Snapshot()); });
}

const CollectorCounters* TZarudez::FlowCounters() const { return Flows ? &Flows->Counters() : nullptr; }

void TZarudez::ServiceStop() {
  // No poll may count bytes after the final save: the router has already
  // forgotten them.
  Ticks->Stop();
  if (Flows != nullptr) {
    // The flows received since the last tick belong in the final save.
    Flows->Stop();
    Timer1Timer();
  }
  try {
    SaveTimerTimer();
  } catch (...) {
    if (Flows != nullptr) Flows->Start();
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
