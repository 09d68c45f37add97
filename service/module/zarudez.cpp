// The service module.
#include "service/module/zarudez.h"

#include "common/clock.h"
#include "common/file_replace.h"
#include "common/ini_file.h"
#include "service/flow/flow_collector.h"
#include "service/flow/flow_fold.h"
#include "service/flow/flow_settings.h"
#include "service/pages/flow_input_status.h"
#include "service/pages/flow_metrics.h"
#include "service/pages/peers_page.h"
#include "service/pages/sampling_figures.h"
#include "service/peers/peer_tracker.h"
#include "service/pages/fold_metrics.h"
#include "service/http/http_server.h"
#include "service/module/access_settings.h"
#include "service/pages/access_metrics.h"
#include "service/module/ipv6_traffic.h"
#include "service/naming/device_table.h"
#include "service/pages/metrics_settings.h"
#include "service/naming/get_ips.h"
#include "service/pages/service_pages.h"
#include "service/module/tick_loop.h"
#include "service/traffic/monitor.h"
#include "service/usage/usage_recorder.h"
#include "service/usage/usage_page.h"

#include <iostream>
#include <sstream>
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

std::string MonthFileName(int year, int month) {
  return std::to_string(year) + "-" + std::to_string(month) + ".txt";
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

  Monitor = std::make_unique<TTrafficMonitor>(Settings.Router, Settings.AccountingPath, MakeCurlRouterFetch(),
                                              Env.Clock);
  if (Settings.NamesRouter()) {
    SshOptions ssh;
    ssh.Port = Settings.SshPort;
    ssh.HostKeyFingerprint = Settings.SshHostKey;
    Names = std::make_shared<TGetIPS>(Settings.User, Settings.Router, Settings.Password, ssh, Env.Clock);
    Names->SetDeleteSuffix(Settings.DeleteSuffix);
    Names->SetUppercaseStatic(Settings.UppercaseStatic);
  }
  if (Settings.MonitorNXAP) {
    Monitor->SetUser(Settings.User);
    Monitor->SetPassword(Settings.Password);
    Monitor->SetApiMode(true);
  }

  Pages = std::make_unique<ServicePages>(*Monitor, Names, Settings.MonitorNXAP, Polls,
                                         metrics,
                                         ServicePages::Identity{FLOWKEEPER_VERSION, Env.Clock.WallNow()},
                                         Env.Clock);
  Server = std::make_unique<HttpServer>(*Pages);
  Pages->AddExtraMetrics([server = Server.get()] { return AccessMetrics(server->Refusals()); });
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
  Pages.reset();
  Fold.reset();  // it points at Peers, its observer
  Peers.reset();
  Monitor.reset();
  InstallLog(nullptr);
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

void TZarudez::SetupNetworks(const std::vector<StartSettings::Network>& networks) {
  LogInfo("Networks specified: " + std::to_string(networks.size()));
  for (const StartSettings::Network& network : networks) {
    LogInfo("Monitoring network: " + network.Address + "/" + network.Mask);
    Monitor->AddNetwork(network.Address, network.Mask);
  }
}

void TZarudez::ServiceStart() {
  Logged([this] {
    // Every setting is checked before anything is opened, and the ports are opened before the
    // usage file: a start that fails leaves the home as it was (its log aside).
    StartPlan plan = ReadStartPlan(LoadSettingsFile(SettingsPath(Env)));
    for (size_t i = 1; i < plan.Routers.size(); ++i) LogInfo(UnservedRouterLine(plan.Routers[i], plan.Usage.Router));
    SetupNetworks(plan.Start.Networks);
    LogInfo("Flowkeeper Port: " + std::to_string(plan.Start.ServicePort));
    if (plan.Access.ClearPasswordWarning) LogInfo(*plan.Access.ClearPasswordWarning);
    Tls = plan.Access.Rules.Tls;
    if (Tls) LogInfo("HTTPS with the certificate " + Tls->Certificate().string());
    Monitor->LoadFromFile(Env.Home / "traffic.txt");
    OpenFlowInput(plan);
    Usage = std::make_unique<UsageRecorder>(Env.Home / "usage.db", plan.Usage, Env.Clock);
    ShowUsage();
    StartHttpServer(plan.Start.ServicePort, std::move(plan.Access.Rules));
    Usage->Start(Monitor->Table());
    if (Flows != nullptr) Flows->Start();
  });
  if (Names != nullptr) Names->StartRefresh();
  LogInfo("Service started");
  Ticks->Start();
}

void TZarudez::ShowUsage() {
  const UsageRecorder& usage = *Usage;
  ServicePages& pages = *Pages;
  pages.SetUsage(usage);
  pages.SetQuotaWarnings([&usage, &pages] { return QuotaWarningsOf(usage, *pages.Names()); });
  pages.AddExtraMetrics([&usage, &pages] { return QuotaMetrics(usage, pages.MetricsHostLimit()); });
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

void TZarudez::StartDevices(Ipv6Traffic ipv6) {
  LogInfo(Ipv6TrafficLine(ipv6, Names != nullptr, !Settings.SshHostKey.empty()));
  if (ipv6 != Ipv6Traffic::Device || Names == nullptr || Devices != nullptr) return;
  Devices = std::make_shared<DeviceTable>(
      // A copy of the networks: the refresh thread never takes the host table's lock.
      [networks = Monitor->Table().Monitored()](uint32_t address) { return networks.Contains(address); },
      [names = std::weak_ptr<TGetIPS>(Names)] {
        if (const std::shared_ptr<TGetIPS> table = names.lock()) table->StartRefresh();
      },
      Env.Clock);
  Names->SetDevices(Devices);
  Pages->SetDevices(Devices);
}

void TZarudez::OpenFlowInput(const StartPlan& plan) {
  const FlowSettings& flow = plan.Flow;
  if (flow.Source != TrafficSource::Flow) return;
  LogInfo("Traffic source: flows on udp port " + std::to_string(flow.Port));
  Fold = std::make_unique<FlowFold>(Monitor->Table().Monitored());
  StartDevices(plan.Ipv6);
  Fold->SetDeviceLookup(Devices.get());
  if (plan.Access.KeepPeers) {
    ShowPeers();
  } else {
    Pages->SetPeers([](std::string_view) {
      return JsonAnswer{404, R"x({"error":"peers and services are not kept on this service (setting Peers=No)"})x"};
    });
  }
  Fold->SetObserver(Peers.get());
  Flows = std::make_unique<FlowCollector>(flow.Port, flow.Exporters, *Fold, Env.Clock);
  Flows->StateSampling(flow.Sampling);
  ShowSampling();
  Pages->SetTrafficSource("Flow");
  Pages->AddExtraMetrics([this] { return FlowMetrics(Flows->Counters().Snapshot(), Flows->Arrivals().Snapshot()); });
  const ArrivalMoment started{Env.Clock.WallNow(), Env.Clock.SteadyNow()};
  Pages->SetFlowInput([this, silence = flow.Silence, started] {
    return FlowInputStatus(JudgeArrivals(Flows->Arrivals().Snapshot(), silence, Env.Clock.SteadyNow(), started));
  });
  Pages->SetFlowKernelDrops([this] { return Flows->Counters().Snapshot().KernelDroppedDatagrams; });
  Pages->AddExtraMetrics([this] { return FoldMetrics(Fold->Counters()); });
  Pages->SetIpv6Unattributed([this] { return Fold->Counters().Ipv6UnattributedBytes; });
}

void TZarudez::ShowSampling() {
  const SamplingTable& sampling = Flows->Sampling();
  Pages->AddExtraMetrics([&sampling] { return std::vector<MetricFamily>{SamplingMetric(sampling.Snapshot())}; });
  Pages->SetFlowSampling([&sampling] { return SamplingFigures(sampling.Snapshot()); });
}

void TZarudez::ShowPeers() {
  Peers = std::make_unique<PeerTracker>(Env.Clock.WallNow(), Env.Clock.NowAsDays());
  const PeerTracker& peers = *Peers;
  const TSniff& table = Monitor->Table();
  Pages->SetPeers([&peers, &table](std::string_view target) {
    return AnswerPeers(peers, target, [&table](uint32_t address) { return table.FindHost(address) >= 0; });
  });
  Pages->AddExtraMetrics([&peers] {
    return std::vector<MetricFamily>{
        {"flowkeeper_peers_hosts", "Hosts whose top peers and services are kept", "gauge",
         {{{}, static_cast<double>(peers.TrackedHosts())}}},
        {"flowkeeper_peers_untracked_flows_total", "Flows of hosts beyond the cap on hosts whose peers are kept",
         "counter", {{{}, static_cast<double>(peers.Untracked())}}}};
  });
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
  const common::Clock& clock = Env.Clock;
  const auto started = clock.SteadyNow();
  try {
    if (Flows != nullptr) {
      // Flow mode: the flows folded since the previous tick take the place of the router's table.
      Monitor->FoldAndSnapshot([this](TSniff& sniff) { Fold->Drain(sniff); });
    } else {
      Monitor->Poll();
    }
    if (Peers != nullptr) Peers->Tick(clock.WallNow(), clock.NowAsDays());
    const auto ended = clock.SteadyNow();
    Polls.Succeeded(clock.WallNow(), ended, ended - started);
  } catch (const std::exception& error) {
    LogError(std::string("Cannot get traffic: ") + error.what());
    Polls.Failed(error.what(), clock.WallNow(), clock.SteadyNow() - started);
  }
}

void TZarudez::SaveTable(const std::filesystem::path& path) {
  std::ostringstream table;
  Monitor->SaveToStream(table, false);
  common::ReplaceFile(path, table.str());
}

void TZarudez::SaveTimerTimer() {
  common::MutexLock guard(SaveMutex);
  const common::LocalDate today = common::LocalDateOf(Env.Clock.NowAsDays());
  const ClearingStep step = NextClearing(LastDay, today, Settings.Schedule);
  // The usage file first: a kill between the two writes may then lose bytes
  // from the totals, never count them twice in the usage.
  if (Usage != nullptr) Usage->Save(Monitor->Table());
  // Clear before writing: a save that clears leaves the cleared table on
  // disk, so a stop right after the turn cannot bring the old totals back.
  if (step.Clear) ClearHistory(today);
  LastDay = step.LastDay;
  SaveTable(Env.Home / "traffic.txt");
  if (Settings.Schedule == ClearSchedule::Monthly) SaveTable(Env.Home / MonthFileName(today.Year, today.Month));
}

void TZarudez::ClearHistory(const common::LocalDate& today) {
  if (Settings.Schedule == ClearSchedule::Monthly) {
    // The month's final totals belong to the month that just ended.
    const int month = today.Month == 1 ? 12 : today.Month - 1;
    const int year = today.Month == 1 ? today.Year - 1 : today.Year;
    SaveTable(Env.Home / MonthFileName(year, month));
    Monitor->ClearHosts();
    if (Usage != nullptr) Usage->Cleared();
    LogInfo("Clearing history (monthly)");
  } else {
    LogInfo("Clearing history (weekly)");
    Monitor->ClearHosts();
    if (Usage != nullptr) Usage->Cleared();
  }
}

}  // namespace flowkeeper
