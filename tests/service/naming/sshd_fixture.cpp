// A real OpenSSH sshd on 127.0.0.1 for the SSH tests.
#include "tests/service/naming/sshd_fixture.h"

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

extern char** environ;

namespace flowkeeper::testing_sshd {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadFile;

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kKeygen = "/usr/bin/ssh-keygen";

void WriteFile(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, perms);
}

// Runs a program with arguments (no shell); returns its exit status, -1 when it cannot start.
int RunProgram(const std::vector<std::string>& argv, const fs::path& output = {}) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = -1;
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Creates the fixture user if missing and sets its password (through
// chpasswd's standard input, never a command line). Serialised between test
// processes by a lock file.
std::string PrepareUser() {
  const int lock = ::open("/tmp/flowkeeper-fixture-user.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock < 0) return "cannot open the user lock file";
  flock(lock, LOCK_EX);
  std::string failure;
  if (getpwnam(Sshd::kUser) == nullptr &&
      RunProgram({"/usr/sbin/useradd", "-M", "-s", "/bin/sh", "-d", "/nonexistent", Sshd::kUser}) != 0) {
    failure = "useradd failed";
  }
  if (failure.empty()) {
    FILE* chpasswd = popen("/usr/sbin/chpasswd", "w");
    if (chpasswd == nullptr) {
      failure = "cannot run chpasswd";
    } else {
      std::fprintf(chpasswd, "%s:%s\n", Sshd::kUser, Sshd::kPassword);
      if (pclose(chpasswd) != 0) failure = "chpasswd failed";
    }
  }
  flock(lock, LOCK_UN);
  ::close(lock);
  return failure;
}

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::string ForcedCommand(const fs::path& dir) {
  const std::string d = dir.string();
  return "#!/bin/sh\n"
         "# Forced command of the test sshd: prints the fixture output for the RouterOS command asked for.\n"
         "echo \"$SSH_ORIGINAL_COMMAND\" >> '" + d + "/commands.log'\n"
         "if [ -e '" + d + "/hang' ]; then echo $$ > '" + d + "/hang.pid'; exec sleep 30; fi\n"
         "case \"$SSH_ORIGINAL_COMMAND\" in\n"
         "  '/ip dns static print detail without-paging') name=static ;;\n"
         "  '/ip dhcp-server lease print detail without-paging') name=leases ;;\n"
         "  '/ipv6 neighbor print detail without-paging') name=neighbours ;;\n"
         "  '/ip arp print detail without-paging') name=arp ;;\n"
         "  *) echo 'bad command' >&2; exit 1 ;;\n"
         "esac\n"
         "if [ -x '" + d + "/'$name.sh ]; then exec '" + d + "/'$name.sh; fi\n"
         "exec cat '" + d + "/'$name.txt\n";
}

std::string Config(const fs::path& dir, int port) {
  const std::string d = dir.string();
  return "ListenAddress 127.0.0.1\n"
         "Port " + std::to_string(port) + "\n"
         "HostKey " + d + "/key\n"
         "PidFile " + d + "/pid\n"
         "UsePAM no\n"
         "PasswordAuthentication yes\n"
         "KbdInteractiveAuthentication no\n"
         "PubkeyAuthentication no\n"
         "AuthorizedKeysFile none\n"
         "PermitRootLogin no\n"
         "AllowUsers " + std::string(Sshd::kUser) + "\n"
         "ForceCommand " + d + "/fixture.sh\n"
         "StrictModes no\n"
         "UseDNS no\n"
         "PrintMotd no\n"
         "LoginGraceTime 20\n"
         "LogLevel VERBOSE\n";
}

}  // namespace

bool AnyCommandLineContains(const std::string& needle) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    if (ReadFile(entry.path() / "cmdline").find(needle) != std::string::npos) return true;
  }
  return false;
}

std::string Sshd::Start(const std::string& netns) {
  if (::geteuid() != 0) return "the sshd tests need root (to create the fixture user and run sshd)";
  if (::access(kSshd, X_OK) != 0 || ::access(kKeygen, X_OK) != 0) return "OpenSSH server is not installed";
  if (std::string failure = PrepareUser(); !failure.empty()) return failure;

  char dir_template[] = "/tmp/flowkeeper-sshd-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return "cannot create a temporary folder";
  Dir = dir_template;
  fs::permissions(Dir, fs::perms(0755));  // the fixture user reads the outputs
  fs::create_directories("/run/sshd");
  if (RunProgram({kKeygen, "-q", "-t", "ed25519", "-N", "", "-f", (Dir / "key").string()}) != 0) {
    return "ssh-keygen failed";
  }
  RunProgram({kKeygen, "-l", "-f", (Dir / "key.pub").string()}, Dir / "fingerprint");
  const std::string listing = ReadFile(Dir / "fingerprint");  // "256 SHA256:... comment (ED25519)"
  const size_t start = listing.find("SHA256:");
  if (start == std::string::npos) return "ssh-keygen printed no fingerprint";
  HostKeyFingerprint = listing.substr(start, listing.find(' ', start) - start);

  WriteOutputs("", "");
  WriteAnswer("neighbours.txt", "");
  WriteAnswer("arp.txt", "");
  WriteFile(Dir / "commands.log", "", fs::perms(0666));
  WriteFile(Dir / "hang.pid", "", fs::perms(0666));
  WriteFile(Dir / "fixture.sh", ForcedCommand(Dir), fs::perms(0755));
  Port = testsupport::FreePort();
  WriteFile(Dir / "sshd_config", Config(Dir, Port), fs::perms(0600));

  const std::string config = (Dir / "sshd_config").string();
  const std::string log = (Dir / "sshd.log").string();
  std::vector<std::string> argv = {kSshd, "-D", "-e", "-f", config};
  if (!netns.empty()) argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", netns});
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int error = posix_spawn(&Pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    Pid = -1;
    return "cannot start sshd";
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // In another namespace the listening line of its log tells that it accepts.
  const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(Port) + ".";
  while (netns.empty() ? !Accepts(Port) : ServerLog().find(listening) == std::string::npos) {
    int status = 0;
    if (waitpid(Pid, &status, WNOHANG) == Pid) {
      Pid = -1;
      return "sshd ended at start: " + ServerLog();
    }
    if (std::chrono::steady_clock::now() > deadline) return "sshd did not listen within 10 s: " + ServerLog();
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

void Sshd::Stop() {
  if (!Dir.empty()) {
    const std::string hang_pid = ReadFile(Dir / "hang.pid");
    if (!hang_pid.empty()) ::kill(std::stoi(hang_pid), SIGKILL);
  }
  if (Pid > 0) {
    ::kill(Pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (waitpid(Pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(Pid, SIGKILL);
        waitpid(Pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    Pid = -1;
  }
  if (!Dir.empty()) {
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
    Dir.clear();
  }
}

void Sshd::WriteOutputs(const std::string& static_output, const std::string& lease_output) const {
  WriteFile(Dir / "static.txt", static_output);
  WriteFile(Dir / "leases.txt", lease_output);
}

void Sshd::WriteAnswer(const std::string& name, const std::string& text, bool program) const {
  WriteFile(Dir / name, text, program ? fs::perms(0755) : fs::perms(0644));
}

void Sshd::SetHang(bool hang) const {
  if (hang) {
    WriteFile(Dir / "hang", "");
  } else {
    fs::remove(Dir / "hang");
  }
}

std::string Sshd::CommandsRun() const { return ReadFile(Dir / "commands.log"); }

std::string Sshd::ServerLog() const { return ReadFile(Dir / "sshd.log"); }

}  // namespace flowkeeper::testing_sshd
