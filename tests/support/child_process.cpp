// Running one of the project's programs from a test.
#include "tests/support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace testsupport {

namespace {
using Clock = std::chrono::steady_clock;
}

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  std::vector<std::string> words = {program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int error = ::posix_spawn(&Id, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  Output = pipe_ends[0];
  if (error != 0) {
    ::close(Output);
    throw std::runtime_error("Cannot start " + program.string() + ": " + std::strerror(error));
  }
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

void ChildProcess::Signal(int signal_number) { ::kill(Id, signal_number); }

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

int ReadListeningPort(ChildProcess& process) {
  const std::optional<std::string> line = process.ReadLine();
  const std::string prefix = "listening on 127.0.0.1:";
  if (!line || line->rfind(prefix, 0) != 0) throw std::runtime_error("The program did not say where it listens");
  return std::stoi(line->substr(prefix.size()));
}

}  // namespace testsupport
