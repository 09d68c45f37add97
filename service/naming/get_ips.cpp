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
#include <string>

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

struct TGetIPS::Query {
  const char* Command;
  std::string_view Failure;
  std::string_view Asterisks;
  void (TGetIPS::*Read)(std::string_view);
};

TGetIPS::TGetIPS(std::string user, std::string router_address, std::string password, SshOptions options,
                 const common::Clock& clock, std::unique_ptr<SshRunner> runner)
    : User(std::move(user)),
      RouterAddress(std::move(router_address)),
      Password(std::move(password)),
      Options(std::move(options)),
      Runner(runner ? std::move(runner) : std::make_unique<LibsshRunner>()),
      Clock(clock) {}

TGetIPS::~TGetIPS() {
  std::unique_ptr<TGetIPTrigger> running;
  {
    common::MutexLock guard(StateLock);
    Stopping = true;
    running = std::move(Trigger);
  }
  running.reset();  // waits for its thread, outside the lock that the thread's end takes
}

void TGetIPS::SetDeleteSuffix(std::string suffix) { DeleteSuffix = std::move(suffix); }

void TGetIPS::SetUppercaseStatic(bool flag) { UppercaseStatic = flag; }


void TGetIPS::SetDevices(std::shared_ptr<DeviceTable> devices) {
  common::MutexLock guard(StateLock);
  Devices = std::move(devices);
}

std::shared_ptr<DeviceTable> TGetIPS::AttachedDevices() const {
  common::MutexLock guard(StateLock);
  return Devices;
}

bool TGetIPS::StartRefresh() {
  const double now = Clock.NowAsDays();
  std::unique_ptr<TGetIPTrigger> ended;
  double previous_start = 0;
  {
    common::MutexLock guard(StateLock);
    if (RefreshRunning || Stopping || common::DaysToSeconds(PauseUntil - now) > kClockSlackSeconds) return false;
    RefreshRunning = true;
    // Set before the thread runs, so that no listing sees a finished refresh with the old start time.
    previous_start = LastStart;
    LastStart = now;
    ended = std::move(Trigger);
  }
  ended.reset();  // the previous refresh's thread has ended or is ending: joined outside the lock
  common::MutexLock guard(StateLock);
  Trigger = std::make_unique<TGetIPTrigger>(*this);
  try {
    Trigger->Start();
  } catch (...) {
    Trigger.reset();
    LastStart = previous_start;
    RefreshRunning = false;
    RefreshDone.SignalAll();
    throw;
  }
  return true;
}

bool TGetIPS::WaitForRefresh(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  common::MutexLock lock(StateLock);
  while (RefreshRunning && RefreshDone.WaitUntil(StateLock, deadline)) {
  }
  return !RefreshRunning;
}

void TGetIPS::FinishRefresh() {
  common::MutexLock guard(StateLock);
  RefreshRunning = false;
  RefreshDone.SignalAll();
}

bool TGetIPS::StopAsked() const {
  common::MutexLock guard(StateLock);
  return Stopping;
}

void TGetIPS::Refresh() {
  std::vector<Query> queries = {{kStaticCommand, "Cannot get DNS: ", "*******", &TGetIPS::ReadStatic},
                                {kLeaseCommand, "Cannot get DHCP: ", "********", &TGetIPS::ReadLeases}};
  if (AttachedDevices() != nullptr) {
    queries.push_back({kNeighbourCommand, "Cannot get IPv6 neighbours: ", "********", &TGetIPS::ReadNeighbours});
    queries.push_back({kArpCommand, "Cannot get ARP: ", "********", &TGetIPS::ReadArp});
  }
  std::unique_ptr<SshSession> session;
  bool failed = false;
  for (const Query& query : queries) {
    if (StopAsked()) return;
    std::string output;
    try {
      output = RunOnSession(session, query.Command);
    } catch (const SshError& error) {
      LogFailure(query, error);
      failed = true;
      // Without a login the other queries would fail alike; after a failed command the connection
      // may be in any state, and the next query logs in anew.
      if (session == nullptr) break;
      session.reset();
      continue;
    }
    (this->*query.Read)(output);
  }
  EndRefresh(failed);
}

std::string TGetIPS::RunOnSession(std::unique_ptr<SshSession>& session, const std::string& command) {
  const SshLogin login{User, SshHostOf(RouterAddress), Password};
  bool per_command = false;
  {
    common::MutexLock guard(StateLock);
    per_command = OneConnectionPerCommand;
  }
  if (session == nullptr || per_command) {
    session.reset();
    session = Runner->Open(login, Options);
  }
  try {
    return session->Run(command);
  } catch (const SshChannelRefused&) {
    session.reset();
  }
  bool first_refusal = false;
  {
    common::MutexLock guard(StateLock);
    first_refusal = !OneConnectionPerCommand;
    OneConnectionPerCommand = true;
  }
  if (first_refusal) {
    LogInfo("The router refused a second command on one SSH connection: the names refresh logs in once per "
            "command from now on");
  }
  session = Runner->Open(login, Options);
  return session->Run(command);
}

void TGetIPS::LogFailure(const Query& query, const SshError& error) {
  const std::string detail = "Error code: " + std::to_string(error.Code) + " - " + error.what();
  {
    common::MutexLock guard(StateLock);
    if (FailedInARow > 0 && detail == LastFailureLogged) return;
    LastFailureLogged = detail;
  }
  LogError(std::string(query.Failure) + LogForm(query.Command, query.Asterisks));
  LogError(detail);
  if (!error.Hint.empty()) LogError(error.Hint);
}

void TGetIPS::EndRefresh(bool failed) {
  std::string note;
  {
    common::MutexLock guard(StateLock);
    ++RefreshCount;
    if (failed) {
      ++RefreshFailureCount;
      ++FailedInARow;
      const auto pause = std::min<std::chrono::seconds>(kLongestRetry, kFirstRetry * (1 << std::min(FailedInARow - 1, 8)));
      PauseUntil = Clock.NowAsDays() + static_cast<double>(pause.count()) / 86400.0;
      if (FailedInARow == 1) {
        note = "The names refresh failed: it tries again in " + std::to_string(kFirstRetry.count()) +
               " s, and while the router fails, after twice as long each time, up to " +
               std::to_string(kLongestRetry.count() / 60) + " min; the same failure is not logged again";
      }
    } else {
      if (FailedInARow > 0) {
        note = "The names refresh succeeded again after " + std::to_string(FailedInARow) + " failed refreshes";
      }
      FailedInARow = 0;
      PauseUntil = 0;
      LastFailureLogged.clear();
    }
  }
  if (!note.empty()) LogInfo(note);
}

// The new list is built outside the lock and swapped in: a listing sees the old list or the new one, never a part.
void TGetIPS::ReadStatic(std::string_view output) {
  std::vector<std::string> entries = NamedEntries(output, "name", UppercaseStatic);
  common::MutexLock guard(ListsLock);
  StaticEntries.swap(entries);
  PublishNames();
}

void TGetIPS::ReadLeases(std::string_view output) {
  std::vector<std::string> entries = NamedEntries(output, "host-name", false);
  {
    common::MutexLock guard(ListsLock);
    Leases.swap(entries);
    PublishNames();
  }
  if (const std::shared_ptr<DeviceTable> devices = AttachedDevices()) devices->ReplaceLeases(ParseIpv4Devices(output));
}

void TGetIPS::ReadNeighbours(std::string_view output) {
  if (const std::shared_ptr<DeviceTable> devices = AttachedDevices()) devices->ReadNeighbours(ParseNeighbours(output));
}

void TGetIPS::ReadArp(std::string_view output) {
  if (const std::shared_ptr<DeviceTable> devices = AttachedDevices()) devices->ReplaceArp(ParseIpv4Devices(output));
}

size_t TGetIPS::CopyStatic(std::vector<std::string>& lines) const {
  lines.insert(lines.end(), StaticEntries.begin(), StaticEntries.end());
  return StaticEntries.size();
}

size_t TGetIPS::CopyLeases(std::vector<std::string>& lines) const {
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
  NameTable = std::move(names);
  NamesLoaded = Clock.NowAsDays();
}

std::shared_ptr<const HostNames> TGetIPS::Names() const {
  common::MutexLock guard(ListsLock);
  return NameTable;
}

double TGetIPS::NamesAgeSeconds() const {
  double loaded = 0;
  {
    common::MutexLock guard(ListsLock);
    loaded = NamesLoaded;
  }
  if (loaded == 0.0) return -1.0;
  return std::max(0.0, common::DaysToSeconds(Clock.NowAsDays() - loaded));
}

double TGetIPS::LastStartDays() const {
  common::MutexLock guard(StateLock);
  return LastStart;
}

std::uint64_t TGetIPS::Refreshes() const {
  common::MutexLock guard(StateLock);
  return RefreshCount;
}

std::uint64_t TGetIPS::RefreshFailures() const {
  common::MutexLock guard(StateLock);
  return RefreshFailureCount;
}

std::string TGetIPS::LogForm(std::string_view command, std::string_view asterisks) const {
  std::string form = QuoteArgument(User + "@" + SshHostOf(RouterAddress));
  if (Options.Port != 22) form += " -P " + std::to_string(Options.Port);
  form.append(" -pw ").append(asterisks).append(" \"").append(command).append("\"");
  return form;
}

void TGetIPS::BuildListing(std::vector<std::string>& lines) {
  if (common::DaysToSeconds(Clock.NowAsDays() - LastStartDays()) + kClockSlackSeconds >= RefreshInterval) {
    StartRefresh();
  }
  lines.assign(1, "DHCP Leases:");
  size_t leases = 0;
  size_t statics = 0;
  {
    common::MutexLock guard(ListsLock);
    leases = CopyLeases(lines);
    lines.emplace_back("Static DNS:");
    statics = CopyStatic(lines);
  }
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
