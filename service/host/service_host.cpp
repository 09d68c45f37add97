// Running the service in the foreground until SIGTERM or SIGINT; SIGHUP reads the TLS files again.
#include "service/host/service_host.h"

#include "service/host/fd_limit.h"
#include "service/host/interrupted_saves.h"
#include "service/host/log_echo.h"

#include <signal.h>

#include <exception>
#include <iostream>
#include <memory>
#include <optional>

namespace flowkeeper {

namespace {

// Blocks the stop signals (and SIGHUP, the reload) in this thread and every
// thread started after it, so that only sigwait receives them.
sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

int WaitForStopSignal(const sigset_t& signals) {
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  return received;
}

}  // namespace

int RunService(const TZarudez::Environment& environment) {
  const sigset_t signals = BlockStopSignals();
  RaiseOpenFileLimit();
  // Under systemd the log's lines reach the journal as well; the echo outlives the service.
  std::optional<LogEcho> echo;
  if (StderrIsJournal()) echo.emplace(environment.Home / "Flowkeeper.log");
  std::unique_ptr<TZarudez> service;
  try {
    service = std::make_unique<TZarudez>(environment);
  } catch (const std::exception& error) {
    std::cerr << "flowkeeper: the service could not be created: " << error.what() << std::endl;
    return 1;
  }
  try {
    RemoveInterruptedSaves(environment.Home);
    service->ServiceStart();
  } catch (const std::exception& error) {
    std::cerr << "flowkeeper: the service could not start: " << error.what() << std::endl;
    return 1;
  }
  while (true) {
    if (WaitForStopSignal(signals) == SIGHUP) {
      service->ServiceReload();
      continue;
    }
    try {
      service->ServiceStop();
      break;
    } catch (const std::exception& error) {
      std::cerr << "flowkeeper: the service could not stop, it keeps running (send the signal again "
                   "to retry): "
                << error.what() << std::endl;
    }
  }
  service.reset();
  return 0;
}

}  // namespace flowkeeper
