// Running one of the project's programs from a test.
#include "tests/support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

namespace testsupport {

namespace {
using Clock = std::chrono::steady_clock;

// Owns one file descriptor and closes it.
struct Descriptor {
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (Fd >= 0) ::close(Fd);
  }
  int Release() { return std::exchange(Fd, -1); }
  int Fd = -1;
};

// A pipe whose ends close on exec; dup2 clears that flag on the copy it makes.
void MakePipe(Descriptor& read_end, Descriptor& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error(std::string("Cannot create a pipe: ") + std::strerror(errno));
  read_end.Fd = ends[0];
  write_end.Fd = ends[1];
}

// The forked child: dies with the thread that started it, takes its standard output (and error)
// and becomes `argv[0]`. A failure goes to `report` as an errno value. Only async-signal-safe calls.
[[noreturn]] void BecomeProgram(pid_t parent, char* const argv[], int output, int error_output, int report) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0) {
    if (::getppid() != parent) ::_exit(127);  // the parent died before the line above took effect
    if (::dup2(output, STDOUT_FILENO) >= 0 && (error_output < 0 || ::dup2(error_output, STDERR_FILENO) >= 0)) {
      ::execv(argv[0], argv);
    }
  }
  const int error = errno;
  [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
  ::_exit(127);
}

// The errno the child reported before exec, or 0 when the exec succeeded (the pipe closed empty).
int ReadExecError(int report) {
  int error = 0;
  ssize_t n = 0;
  do {
    n = ::read(report, &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}
}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& error_file) {
  std::vector<std::string> words = {program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  Descriptor output_read, output_write, report_read, report_write, error_output;
  MakePipe(output_read, output_write);
  MakePipe(report_read, report_write);
  if (!error_file.empty()) {
    error_output.Fd = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (error_output.Fd < 0) throw std::runtime_error("Cannot write " + error_file.string() + ": " + std::strerror(errno));
  }
  const pid_t parent = ::getpid();
  Id = ::fork();
  if (Id == 0) BecomeProgram(parent, argv.data(), output_write.Fd, error_output.Fd, report_write.Fd);
  if (Id < 0) throw std::runtime_error("Cannot start " + program.string() + ": " + std::strerror(errno));
  ::close(report_write.Release());  // so that the read below ends when the exec succeeds
  const int exec_error = ReadExecError(report_read.Fd);
  if (exec_error != 0) {
    ::waitpid(Id, nullptr, 0);
    throw std::runtime_error("Cannot start " + program.string() + ": " + std::strerror(exec_error));
  }
  Output = output_read.Release();
}

ChildProcess::~ChildProcess() {
  if (!ExitCode) {
    ::kill(Id, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  ::close(Output);
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    const size_t end = Pending.find('\n');
    if (end != std::string::npos) {
      std::string line = Pending.substr(0, end);
      Pending.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{Output, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(Output, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    Pending.append(buffer, static_cast<size_t>(n));
  }
}

std::string ChildProcess::ReadAll(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd entry{Output, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(Output, buffer, sizeof buffer);
    if (n <= 0) break;
    Pending.append(buffer, static_cast<size_t>(n));
  }
  return std::exchange(Pending, std::string());
}

std::string RunAndRead(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  ChildProcess process(program, arguments);
  std::string output = process.ReadAll();
  process.Wait();
  return output;
}

void ChildProcess::Signal(int signal_number) {
  if (!ExitCode) ::kill(Id, signal_number);  // once reaped, the number may belong to another process
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (ExitCode) return ExitCode;
  const auto deadline = Clock::now() + limit;
  do {
    int status = 0;
    if (::waitpid(Id, &status, WNOHANG) == Id) {
      ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return ExitCode;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (Clock::now() < deadline);
  return std::nullopt;
}

std::filesystem::path ProgramDir() {
  const char* dir = std::getenv("FLOWKEEPER_BIN");
  if (dir == nullptr) throw std::runtime_error("FLOWKEEPER_BIN is not set (run the tests through ctest)");
  return dir;
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    throw std::runtime_error("Cannot find a free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

SilentListener::SilentListener() : Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (Fd < 0 || ::bind(Fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(Fd, 8) != 0 ||
      ::getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (Fd >= 0) ::close(Fd);
    throw std::runtime_error("Cannot listen on a free port of 127.0.0.1");
  }
  PortNumber = ntohs(address.sin_port);
}

SilentListener::~SilentListener() { ::close(Fd); }

int ReadListeningPort(ChildProcess& process) {
  const std::optional<std::string> line = process.ReadLine();
  const std::string prefix = "listening on 127.0.0.1:";
  if (!line || line->rfind(prefix, 0) != 0) throw std::runtime_error("The program did not say where it listens");
  return std::stoi(line->substr(prefix.size()));
}

}  // namespace testsupport
