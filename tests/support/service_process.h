// flowkeeper run as a program from a test: a home folder, the router simulator, start, log, stop.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

// One home folder for flowkeeper, a router simulator for it to poll and the
// service itself. Everything is on 127.0.0.1; children die with the test.
// Not thread-safe: the test's main thread uses it.
class ServiceProcess {
 public:
  ServiceProcess();

  // Starts routersim with `options` (on `port`, 0 for a free one) and points
  // the settings at it.
  void StartRouter(const std::vector<std::string>& options, int port = 0);
  void StopRouter() { Router.reset(); }
  // Lines added to the [Settings] the service reads at its next start.
  void AddSettings(const std::string& lines);
  int RouterPort() const { return RouterPortValue; }

  // Starts flowkeeper (through `wrapper`, such as prlimit, when given) and
  // waits for "Service started" in the log. Its standard error goes to
  // Home()/"stderr.txt".
  void Start(const std::vector<std::string>& wrapper = {});
  // Starts flowkeeper and waits for its exit: the exit code.
  int RunToExit();
  ChildProcess& Service() { return *Program; }

  // Waits until the log holds `text` at least `count` times; false after `limit`.
  bool WaitForLog(const std::string& text, int count = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  std::string Log() const;

  const std::filesystem::path& Home() const { return Folder.Path(); }
  int Port() const { return ServicePort; }

 private:
  void WriteSettings();

  TempDir Folder{"flowkeeper-program"};
  std::unique_ptr<ChildProcess> Router;
  int RouterPortValue = 0;
  std::string ExtraSettings;
  int ServicePort = FreePort();
  std::unique_ptr<ChildProcess> Program;
};

}  // namespace testsupport
