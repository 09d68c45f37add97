// Running one of the project's programs from a test, bounded in time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A child process with its standard output readable line by line and its
// standard error passed through, or written to `error_file` when one is given.
// The destructor kills it (SIGKILL) if it still runs, and so does the kernel
// when the thread that started it ends, so a test that aborts or crashes
// leaves no program behind: start children from the test's main thread.
// The constructor throws when the program cannot be started. Not thread-safe:
// one thread uses an object.
class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& error_file = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output, or nothing at the end or after `limit`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Everything left on standard output until it closes or `limit` passes.
  std::string ReadAll(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void Signal(int signal_number);
  // The exit code (128 + signal when killed), or nothing when it still runs after `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(10));
  pid_t Pid() const { return Id; }

 private:
  pid_t Id = -1;
  int Output = -1;
  std::string Pending;
  std::optional<int> ExitCode;
};

// A directory of the built programs (the FLOWKEEPER_BIN variable that ctest sets).
std::filesystem::path ProgramDir();

// Runs a program to its end and returns its standard output.
std::string RunAndRead(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// A TCP listener on 127.0.0.1 that takes connections and never says a word: a
// peer that hangs. Closed with the object.
class SilentListener {
 public:
  SilentListener();  // throws std::runtime_error when no port can be had
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int Port() const { return PortNumber; }

 private:
  int Fd = -1;
  int PortNumber = 0;
};

// The port of "listening on 127.0.0.1:PORT", the first line of the router simulator.
int ReadListeningPort(ChildProcess& process);

}  // namespace testsupport
