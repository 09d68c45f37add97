// The host-name table: refresh over SSH, the two name lists, and their listing.
#include "service/naming/get_ips.h"

#include "common/days.h"
#include "common/fields.h"
#include "service/log.h"
#include "service/naming/device_listing.h"
#include "service/naming/device_table.h"
#include "service/naming/get_ip_trigger.h"
#include "service/naming/libssh_runner.h"
#include "service/naming/print_detail.h"

#include <algorithm>

namespace flowkeeper {

namespace {

// Days in floating point cannot hold 300 seconds exactly; elapsed time is
// compared to the millisecond so that a listing 300 s after the start counts.
constexpr double kClockSlackSeconds = 0.001;

// One argument of the log form, quoted when it holds blanks or quotes: a quote
// and the backslashes before it are escaped with backslashes, so that the
// quoted text reads back as the argument.
std::string QuoteArgument(std::string_view argument) {
  if (argument.find_first_of(" \t\"") == std::string_view::npos) return std::string(argument);
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, '\\');
  quoted.push_back('"');
  return quoted;
}

// The "address=name" entries of a query's output, upper-cased when `uppercase`.
std::vector<std::string> NamedEntries(std::string_view output, std::string_view name_key, bool uppercase) {
  std::vector<std::string> entries = ParseEntries(output, name_key);
  if (uppercase) {
    for (std::string& entry : entries) entry = common::UppercaseAscii(entry);
  }
  return entries;
}

}  // namespace

TGetIPS::TGetIPS(std::string user, std::string router_address, std::string password, SshOptions options,
                 std::unique_ptr<SshRunner> runner)
    : User(std::move(user)),
      RouterAddress(std::move(router_address)),
      Password(std::move(password)),
      Options(std::move(options)),
      Runner(runner ? std::move(runner) : std::make_unique<LibsshRunner>()) {}

void TGetIPS::SetDeleteSuffix(std::string suffix) { DeleteSuffix = std::move(suffix); }

void TGetIPS::SetUppercaseStatic(bool flag) { UppercaseStatic = flag; }

void TGetIPS::SetClock(const common::Clock& clock) { Clock = &clock; }

void TGetIPS::SetDevices(std::shared_ptr<DeviceTable> devices) {
  common::MutexLock guard(DevicesLock);
  Devices = std::move(devices);
}

std::shared_ptr<DeviceTable> TGetIPS::AttachedDevices() const {
  common::MutexLock guard(DevicesLock);
  return Devices;
}

bool TGetIPS::StartRefresh() {
  {
    common::MutexLock guard(RefreshMutex);
    if (RefreshRunning) return false;
    RefreshRunning = true;
  }
  // Set before the thread runs, so that no listing sees a finished refresh with the old start time.
  const double previous_start = LastStart.exchange(Clock->NowAsDays());
  try {
    TGetIPTrigger(shared_from_this()).Start();
  } catch (...) {
    LastStart.store(previous_start);
    FinishRefresh();
    throw;
  }
  return true;
}

bool TGetIPS::WaitForRefresh(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  common::MutexLock lock(RefreshMutex);
  while (RefreshRunning && RefreshDone.WaitUntil(RefreshMutex, deadline)) {
  }
  return !RefreshRunning;
}

void TGetIPS::FinishRefresh() {
  common::MutexLock guard(RefreshMutex);
  RefreshRunning = false;
  RefreshDone.SignalAll();
}

void TGetIPS::Refresh() {
  const bool statics = RunQuery(kStaticCommand, "Cannot get DNS: ", "*******", &TGetIPS::ReadStatic);
  const bool leases = RunQuery(kLeaseCommand, "Cannot get DHCP: ", "********", &TGetIPS::ReadLeases);
  bool devices = true;
  if (AttachedDevices() != nullptr) {
    const bool neighbours =
        RunQuery(kNeighbourCommand, "Cannot get IPv6 neighbours: ", "********", &TGetIPS::ReadNeighbours);
    const bool arp = RunQuery(kArpCommand, "Cannot get ARP: ", "********", &TGetIPS::ReadArp);
    devices = neighbours && arp;
  }
  if (!statics || !leases || !devices) ++RefreshFailureCount;
  ++RefreshCount;
}

bool TGetIPS::RunQuery(const char* command, std::string_view failure, std::string_view asterisks,
                       void (TGetIPS::*read)(std::string_view)) {
  std::string output;
  try {
    output = Runner->Run(SshLogin{User, SshHostOf(RouterAddress), Password}, Options, command);
  } catch (const SshError& error) {
    LogError(std::string(failure) + LogForm(command, asterisks));
    LogError("Error code: " + std::to_string(error.Code) + " - " + error.what());
    if (!error.Hint.empty()) LogError(error.Hint);
    return false;
  }
  (this->*read)(output);
  return true;
}

// The new list is built outside the lock and swapped in: a listing sees the old list or the new one, never a part.
void TGetIPS::ReadStatic(std::string_view output) {
  std::vector<std::string> entries = NamedEntries(output, "name", UppercaseStatic);
  {
    common::WriterLock guard(StaticLock);
    StaticEntries.swap(entries);
  }
  PublishNames();
}

void TGetIPS::ReadLeases(std::string_view output) {
  std::vector<std::string> entries = NamedEntries(output, "host-name", false);
  {
    common::WriterLock guard(LeasesLock);
    Leases.swap(entries);
  }
  PublishNames();
  if (const std::shared_ptr<DeviceTable> devices = AttachedDevices()) devices->ReplaceLeases(ParseIpv4Devices(output));
}

void TGetIPS::ReadNeighbours(std::string_view output) {
  if (const std::shared_ptr<DeviceTable> devices = AttachedDevices()) devices->ReadNeighbours(ParseNeighbours(output));
}

void TGetIPS::ReadArp(std::string_view output) {
  if (const std::shared_ptr<DeviceTable> devices = AttachedDevices()) devices->ReplaceArp(ParseIpv4Devices(output));
}

size_t TGetIPS::CopyStatic(std::vector<std::string>& lines) const {
  common::ReaderLock guard(StaticLock);
  lines.insert(lines.end(), StaticEntries.begin(), StaticEntries.end());
  return StaticEntries.size();
}

size_t TGetIPS::CopyLeases(std::vector<std::string>& lines) const {
  common::ReaderLock guard(LeasesLock);
  lines.insert(lines.end(), Leases.begin(), Leases.end());
  return Leases.size();
}

void TGetIPS::PublishNames() {
  // Static DNS names first: emplace keeps them when a lease names the same address.
  std::vector<std::string> lines;
  CopyStatic(lines);
  CopyLeases(lines);
  StripSuffix(lines);
  auto names = std::make_shared<HostNames>();
  for (const std::string& line : lines) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    names->emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  {
    common::MutexLock guard(NamesLock);
    NameTable = std::move(names);
  }
  NamesLoaded.store(Clock->NowAsDays());
}

std::shared_ptr<const HostNames> TGetIPS::Names() const {
  common::MutexLock guard(NamesLock);
  return NameTable;
}

double TGetIPS::NamesAgeSeconds() const {
  const double loaded = NamesLoaded.load();
  if (loaded == 0.0) return -1.0;
  return std::max(0.0, common::DaysToSeconds(Clock->NowAsDays() - loaded));
}

std::string TGetIPS::LogForm(std::string_view command, std::string_view asterisks) const {
  std::string form = QuoteArgument(User + "@" + SshHostOf(RouterAddress));
  if (Options.Port != 22) form += " -P " + std::to_string(Options.Port);
  form.append(" -pw ").append(asterisks).append(" \"").append(command).append("\"");
  return form;
}

void TGetIPS::BuildListing(std::vector<std::string>& lines) {
  if (common::DaysToSeconds(Clock->NowAsDays() - LastStart.load()) + kClockSlackSeconds >= RefreshInterval) {
    StartRefresh();
  }
  lines.assign(1, "DHCP Leases:");
  const size_t leases = CopyLeases(lines);
  lines.emplace_back("Static DNS:");
  const size_t statics = CopyStatic(lines);
  StripSuffix(lines);
  lines.emplace_back();
  lines.push_back("DHCP:   " + std::to_string(leases));
  lines.push_back("Static: " + std::to_string(statics));
  lines.emplace_back("---------------");
  lines.push_back("Total:  " + std::to_string(leases + statics));
}

void TGetIPS::StripSuffix(std::vector<std::string>& lines) const {
  if (DeleteSuffix.empty()) return;
  const std::string suffix = common::UppercaseAscii(DeleteSuffix);
  for (std::string& line : lines) {
    const size_t at = common::UppercaseAscii(line).find(suffix);
    if (at != std::string::npos && at + suffix.size() == line.size()) line.resize(at);
  }
}

void TGetIPS::RenderHosts(std::string& text) {
  std::vector<std::string> lines;
  BuildListing(lines);
  for (const std::string& line : lines) {
    // Names come from the router and from DHCP clients: none may become markup of the page.
    for (char c : line) {
      if (c == '<') {
        text.append("&lt;");
      } else if (c == '>') {
        text.append("&gt;");
      } else {
        text.push_back(c);
      }
    }
    text.append("<br>\r");
  }
}

}  // namespace flowkeeper
