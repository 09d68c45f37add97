// The service module.
#include "service/zarudez.h"

#include "common/fields.h"
#include "common/ini_file.h"
#include "service/file_replace.h"
#include "service/http/http_server.h"
#include "service/naming/get_ips.h"
#include "service/service_pages.h"
#include "service/tick_loop.h"
#include "service/traffic/monitor.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace flowkeeper {

namespace {

constexpr std::string_view kSection = "Settings";
// A private LAN address: the router of the network the service was made for.
constexpr std::string_view kDefaultRouter = "192.168.20.1";
constexpr std::chrono::milliseconds kPollInterval{1000};
constexpr std::chrono::milliseconds kSaveInterval{15000};

common::IniFile LoadSettings(const TZarudez::Environment& environment) {
  return common::IniFile::Load(environment.Settings.empty() ? environment.Home / "Flowkeeper.ini"
                                                            : environment.Settings);
}

bool IsIdentifier(std::string_view name) {
  const auto word = [](unsigned char c) { return std::isalnum(c) || c == '_'; };
  return !name.empty() && !std::isdigit(static_cast<unsigned char>(name.front())) &&
         std::all_of(name.begin(), name.end(), [&](char c) { return c >= 0 && word(static_cast<unsigned char>(c)); });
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

  const common::IniFile settings = LoadSettings(Env);
  MonitorNXAP = settings.ReadBool(kSection, "MonitorNXAP", false);
  const std::string router = settings.ReadString(kSection, "Mikrotik", kDefaultRouter);
  const std::string user = settings.ReadString(kSection, "MikrotikSSHUser", "");
  const std::string password = settings.ReadString(kSection, "MikrotikSSHPassword", "");
  const std::string path =
      settings.ReadString(kSection, "AccountingPath", MonitorNXAP ? "/api/traffic/data" : "/accounting/ip.cgi");
  LogInfo("Mikrotik user: " + user);
  LogInfo("Mikrotik IP: " + router);

  const std::string delete_suffix = settings.ReadString(kSection, "DeleteSuffix", "");
  MonthlyClear = common::UppercaseAscii(settings.ReadString(kSection, "ClearSchedule", "")) == "MONTHLY";

  Monitor = std::make_unique<TTrafficMonitor>(router, path);
  if (!user.empty() && !router.empty() && !password.empty()) {
    SshOptions ssh;
    ssh.Port = settings.ReadInteger(kSection, "MikrotikSSHPort", 22);
    ssh.HostKeyFingerprint = settings.ReadString(kSection, "MikrotikSSHHostKey", "");
    Names = std::make_shared<TGetIPS>(user, router, password, ssh);
    Names->SetDeleteSuffix(delete_suffix);
    Names->SetUppercaseStatic(settings.ReadBool(kSection, "UppercaseStatic", false));
  }
  if (MonitorNXAP) {
    Monitor->SetUser(user);
    Monitor->SetPassword(password);
    Monitor->SetApiMode(true);
  }

  Pages = std::make_unique<ServicePages>(*Monitor, Names, MonitorNXAP);
  Server = std::make_unique<HttpServer>(*Pages);
  Ticks = std::make_unique<TickLoop>(
      TickLoop::Tick{kPollInterval, [this] { Timer1Timer(); }},
      TickLoop::Tick{kSaveInterval, [this] { SaveTimerTimer(); }},
      [](const std::string& message) { std::cerr << "flowkeeper: " << message << std::endl; });
}

TZarudez::~TZarudez() {
  Ticks->Stop();
  Server->Stop();
  Server.reset();
  Pages.reset();
  Monitor.reset();
  InstallLog(nullptr);
}

void TZarudez::LoadServiceName() {
  const common::IniFile settings = LoadSettings(Env);
  const std::string name = settings.ReadString(kSection, "ServiceName", "Zarudez");
  const std::string display = settings.ReadString(kSection, "ServiceDisplayName", "Zarudez");
  if (!name.empty() && !IsIdentifier(name)) {
    throw std::runtime_error("The service name \"" + name +
                             "\" (setting ServiceName) cannot be used: a service name consists of ASCII "
                             "letters, digits and underscores and does not begin with a digit");
  }
  Name = name;
  Display = display;
}

void TZarudez::ServiceBeforeInstall() { LoadServiceName(); }

void TZarudez::SetupNetworks(const std::string& network, const std::string& mask) {
  const int count = common::CountFields(network, ',');
  if (count != common::CountFields(mask, ',')) {
    LogInfo("Network = " + network);
    LogInfo("Mask = " + mask);
    LogError("Network and mask must have same number of values! They must be separated by commas");
    throw std::runtime_error("Invalid network and mask setup");
  }
  LogInfo("Networks specified: " + std::to_string(count));
  for (int i = 0; i < count; ++i) {
    const std::string_view one_network = common::ExtractField(network, ',', i);
    const std::string_view one_mask = common::ExtractField(mask, ',', i);
    LogInfo("Monitoring network: " + std::string(one_network) + "/" + std::string(one_mask));
    Monitor->AddNetwork(one_network, one_mask);
  }
}

void TZarudez::ServiceStart() {
  const common::IniFile settings = LoadSettings(Env);
  SetupNetworks(settings.ReadString(kSection, "Network", "192.168.20.0"),
                settings.ReadString(kSection, "Mask", "255.255.252.0"));
  const int32_t port = settings.ReadInteger(kSection, "ServicePort", 80);
  LogInfo("Flowkeeper Port: " + std::to_string(port));
  Monitor->LoadFromFile(Env.Home / "traffic.txt");
  StartHttpServer(port);
  if (Names != nullptr) Names->StartRefresh();
  LogInfo("Service started");
  Ticks->Start();
}

void TZarudez::StartHttpServer(int32_t port) {
  try {
    if (port < 1 || port > 65535) throw std::runtime_error("A TCP port must be a number from 1 to 65535");
    Server->Start(static_cast<uint16_t>(port));
    Port = Server->Port();
  } catch (const std::exception& error) {
    LogError("Cannot listen on tcp port " + std::to_string(port));
    LogError(error.what());
    throw;
  }
}

void TZarudez::ServiceStop() {
  // No poll may count bytes after the final save: the router has already
  // forgotten them.
  Ticks->Stop();
  try {
    SaveTimerTimer();
  } catch (...) {
    Ticks->Start();
    throw;
  }
  Server->Stop();
  LogInfo("Service stopped");
}

void TZarudez::Timer1Timer() {
  try {
    Monitor->Poll();
  } catch (const std::exception& error) {
    LogError(std::string("Cannot get traffic: ") + error.what());
  }
}

void TZarudez::SaveTable(const std::filesystem::path& path) {
  std::ostringstream table;
  Monitor->SaveToStream(table, false);
  ReplaceFile(path, table.str());
}

void TZarudez::SaveTimerTimer() {
  std::lock_guard<std::mutex> guard(SaveMutex);
  const LocalDate today = Env.Today();
  SaveTable(Env.Home / "traffic.txt");
  if (MonthlyClear) {
    if (today.Day == 1 && LastDay > 1) {
      // The month's final totals belong to the month that just ended.
      const int month = today.Month == 1 ? 12 : today.Month - 1;
      const int year = today.Month == 1 ? today.Year - 1 : today.Year;
      SaveTable(Env.Home / MonthFileName(year, month));
      Monitor->ClearHosts();
      LogInfo("Clearing history (monthly)");
    }
    SaveTable(Env.Home / MonthFileName(today.Year, today.Month));
    LastDay = today.Day;
  } else {
    if (today.DayOfWeek == 2 && LastDay == 1) {
      LogInfo("Clearing history (weekly)");
      Monitor->ClearHosts();
    }
    LastDay = today.DayOfWeek;
  }
}

}  // namespace flowkeeper
