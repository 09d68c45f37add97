// flowkeeper run as a program from a test: a home folder, the router simulator, start, log, stop.
#include "tests/support/service_process.h"

#include "tests/support/log_lines.h"

#include <stdexcept>

namespace testsupport {

ServiceProcess::ServiceProcess() { WriteSettings(); }

void ServiceProcess::WriteSettings() {
  // Without a router the address is a closed loopback port: polls fail quietly in the log.
  WriteFile(Home() / "Flowkeeper.ini", "[Settings]\nMikrotik=127.0.0.1:" + std::to_string(RouterPortValue) +
                                           "\nServicePort=" + std::to_string(ServicePort) + "\n" + ExtraSettings);
}

void ServiceProcess::AddSettings(const std::string& lines) {
  ExtraSettings += lines;
  WriteSettings();
}

void ServiceProcess::StartRouter(const std::vector<std::string>& options, int port) {
  std::vector<std::string> arguments{"--port", std::to_string(port)};
  arguments.insert(arguments.end(), options.begin(), options.end());
  Router.reset();
  Router = std::make_unique<ChildProcess>(ProgramDir() / "routersim", arguments);
  RouterPortValue = ReadListeningPort(*Router);
  WriteSettings();
}

void ServiceProcess::Start(const std::vector<std::string>& wrapper) {
  const int runs = testsupport::Count(Log(), "Info: Service started");
  std::vector<std::string> arguments = wrapper;
  arguments.push_back((ProgramDir() / "flowkeeper").string());
  arguments.insert(arguments.end(), {"--home", Home().string()});
  const std::filesystem::path program = arguments.front();
  arguments.erase(arguments.begin());
  Program = std::make_unique<ChildProcess>(program, arguments, Home() / "stderr.txt");
  if (!WaitForLog("Info: Service started", runs + 1)) {
    throw std::runtime_error("flowkeeper did not start:\n" + Log() + ReadFile(Home() / "stderr.txt"));
  }
}

int ServiceProcess::RunToExit() {
  Program = std::make_unique<ChildProcess>(ProgramDir() / "flowkeeper",
                                           std::vector<std::string>{"--home", Home().string()},
                                           Home() / "stderr.txt");
  return Program->Wait(std::chrono::seconds(20)).value_or(-1);
}

bool ServiceProcess::WaitForLog(const std::string& text, int count, std::chrono::milliseconds limit) const {
  return testsupport::WaitForLog(Home() / "Flowkeeper.log", text, count, limit);
}

std::string ServiceProcess::Log() const {
  return std::filesystem::exists(Home() / "Flowkeeper.log") ? ReadFile(Home() / "Flowkeeper.log") : "";
}

}  // namespace testsupport
