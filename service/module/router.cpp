// One router's state in the service: its settings, host table, names, fold, peers, usage record, files and poll tick.
#include "service/module/router.h"

#include "common/file_replace.h"
#include "service/flow/flow_fold.h"
#include "service/log.h"
#include "service/naming/device_table.h"
#include "service/naming/get_ips.h"
#include "service/pages/usage_page.h"
#include "service/peers/peer_tracker.h"
#include "service/traffic/monitor.h"
#include "service/usage/usage_recorder.h"

#include <sstream>
#include <stdexcept>

namespace flowkeeper {

Router::Router(ServiceSettings settings, const MetricsSettings& metrics, ServicePages::Identity identity,
               std::filesystem::path home, const common::Clock& clock, std::string other_name)
    : Setup(std::move(settings)),
      Home(std::move(home)),
      OtherName(std::move(other_name)),
      FileSuffix(OtherName.empty() ? "" : "-" + OtherName),
      Clock(clock) {
  Monitor = std::make_unique<TTrafficMonitor>(Setup.Router, Setup.AccountingPath, MakeCurlRouterFetch(), Clock);
  if (Setup.NamesRouter()) {
    SshOptions ssh;
    ssh.Port = Setup.SshPort;
    ssh.HostKeyFingerprint = Setup.SshHostKey;
    Names = std::make_shared<TGetIPS>(Setup.User, Setup.Router, Setup.Password, ssh, Clock);
    Names->SetDeleteSuffix(Setup.DeleteSuffix);
    Names->SetUppercaseStatic(Setup.UppercaseStatic);
  }
  if (Setup.MonitorNXAP) {
    Monitor->SetUser(Setup.User);
    Monitor->SetPassword(Setup.Password);
    Monitor->SetApiMode(true);
  }
  View = std::make_unique<ServicePages>(*Monitor, Names, Setup.MonitorNXAP, Polls, metrics, std::move(identity), Clock);
}

Router::~Router() {
  View.reset();
  FlowFolder.reset();  // it points at Peers, its observer
  Peers.reset();
  Monitor.reset();
}

RouterPages Router::Pages() const {
  return RouterPages{*View, Usage.get(), Peers.get(), FlowFolder != nullptr ? kPeersNotKept : kPeersFromFlows};
}

void Router::SetupNetworks(const std::vector<StartSettings::Network>& networks) {
  LogInfo("Networks specified: " + std::to_string(networks.size()));
  for (const StartSettings::Network& network : networks) {
    LogInfo("Monitoring network: " + network.Address + "/" + network.Mask);
    Monitor->AddNetwork(network.Address, network.Mask);
  }
}

std::string Router::Named(const std::string& line) const {
  return OtherName.empty() ? line : line + " (router " + OtherName + ")";
}

std::filesystem::path Router::TableFile() const { return Home / ("traffic" + FileSuffix + ".txt"); }

std::filesystem::path Router::MonthFile(int year, int month) const {
  return Home / (std::to_string(year) + "-" + std::to_string(month) + FileSuffix + ".txt");
}

void Router::LoadTable() { Monitor->LoadFromFile(TableFile()); }

void Router::OpenFold(Ipv6Traffic ipv6, bool keep_peers) {
  FlowFolder = std::make_unique<FlowFold>(Monitor->Table().Monitored());
  StartDevices(ipv6);
  FlowFolder->SetDeviceLookup(Devices.get());
  if (keep_peers) ShowPeers();
  FlowFolder->SetObserver(Peers.get());
}

void Router::StartDevices(Ipv6Traffic ipv6) {
  LogInfo(Ipv6TrafficLine(ipv6, Names != nullptr, !Setup.SshHostKey.empty()));
  if (ipv6 != Ipv6Traffic::Device || Names == nullptr || Devices != nullptr) return;
  Devices = std::make_shared<DeviceTable>(
      // A copy of the networks: the refresh thread never takes the host table's lock.
      [networks = Monitor->Table().Monitored()](uint32_t address) { return networks.Contains(address); },
      [names = std::weak_ptr<TGetIPS>(Names)] {
        if (const std::shared_ptr<TGetIPS> table = names.lock()) table->StartRefresh();
      },
      Clock);
  Names->SetDevices(Devices);
  View->SetDevices(Devices);
}

void Router::ShowPeers() {
  Peers = std::make_unique<PeerTracker>(Clock.WallNow(), Clock.NowAsDays());
  const PeerTracker& peers = *Peers;
  View->AddExtraMetrics([&peers] {
    return std::vector<MetricFamily>{
        {"flowkeeper_peers_hosts", "Hosts whose top peers and services are kept", "gauge",
         {{{}, static_cast<double>(peers.TrackedHosts())}}},
        {"flowkeeper_peers_untracked_flows_total", "Flows of hosts beyond the cap on hosts whose peers are kept",
         "counter", {{{}, static_cast<double>(peers.Untracked())}}}};
  });
}

void Router::OpenUsage(const std::filesystem::path& file, const UsageSettings& settings) {
  Usage = std::make_unique<UsageRecorder>(file, settings, Clock);
  const UsageRecorder& usage = *Usage;
  ServicePages& pages = *View;
  pages.SetQuotaWarnings([&usage, &pages] { return QuotaWarningsOf(usage, *pages.Names()); });
  pages.AddExtraMetrics([&usage, &pages] { return QuotaMetrics(usage, pages.MetricsHostLimit()); });
}

void Router::StartUsage() { Usage->Start(Monitor->Table()); }

void Router::StartNames() {
  if (Names != nullptr) Names->StartRefresh();
}

void Router::Tick() {
  common::MutexLock guard(TickMutex);
  const auto started = Clock.SteadyNow();
  try {
    if (FlowFolder != nullptr) {
      // Flow mode: the flows folded since the previous tick take the place of the router's table.
      Monitor->FoldAndSnapshot([this](TSniff& sniff) { FlowFolder->Drain(sniff); });
    } else {
      Monitor->Poll();
    }
    if (Peers != nullptr) Peers->Tick(Clock.WallNow(), Clock.NowAsDays());
    const auto ended = Clock.SteadyNow();
    Polls.Succeeded(Clock.WallNow(), ended, ended - started);
  } catch (const std::exception& error) {
    LogError(Named("Cannot get traffic") + ": " + error.what());
    Polls.Failed(error.what(), Clock.WallNow(), Clock.SteadyNow() - started);
  }
}

void Router::SaveTable(const std::filesystem::path& path) {
  std::ostringstream table;
  Monitor->SaveToStream(table, false);
  common::ReplaceFile(path, table.str());
}

void Router::SaveUsage() {
  common::MutexLock guard(TickMutex);
  if (Usage != nullptr) Usage->Save(Monitor->Table());
}

void Router::Clear(const common::LocalDate& today) {
  common::MutexLock guard(TickMutex);
  if (Setup.Schedule == ClearSchedule::Monthly) {
    // The month's final totals belong to the month that just ended.
    const int month = today.Month == 1 ? 12 : today.Month - 1;
    const int year = today.Month == 1 ? today.Year - 1 : today.Year;
    SaveTable(MonthFile(year, month));
    Monitor->ClearHosts();
    if (Usage != nullptr) Usage->Cleared();
    LogInfo(Named("Clearing history (monthly)"));
  } else {
    LogInfo(Named("Clearing history (weekly)"));
    Monitor->ClearHosts();
    if (Usage != nullptr) Usage->Cleared();
  }
}

void Router::SaveTables(const common::LocalDate& today) {
  common::MutexLock guard(TickMutex);
  SaveTable(TableFile());
  if (Setup.Schedule == ClearSchedule::Monthly) SaveTable(MonthFile(today.Year, today.Month));
}

}  // namespace flowkeeper
