// flowkeeper: the traffic service's program entry.
#include "common/clock.h"
#include "service/host/command_line.h"
#include "service/host/memory_tuning.h"
#include "service/host/service_host.h"
#include "service/host/systemd_unit.h"
#include "service/module/zarudez.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

std::filesystem::path ProgramFile() { return std::filesystem::read_symlink("/proc/self/exe"); }

int InstallOrUninstall(const flowkeeper::CommandLine& line, const flowkeeper::TZarudez::Environment& environment) {
  using flowkeeper::CommandLine;
  try {
    flowkeeper::TZarudez service(environment);
    service.ServiceBeforeInstall();
    flowkeeper::UnitRequest request;
    request.ServiceName = service.ServiceName();
    request.DisplayName = service.DisplayName();
    request.Program = ProgramFile();
    request.Home = std::filesystem::absolute(environment.Home);
    if (!environment.Settings.empty()) request.Settings = std::filesystem::absolute(environment.Settings);
    request.User = flowkeeper::FolderOwner(request.Home);
    request.UnitDir = line.UnitDir.value_or("/etc/systemd/system");
    request.ManageSystemd = !line.UnitDir.has_value() && flowkeeper::SystemdRunning();
    const std::string message = line.Action == CommandLine::Mode::Install ? flowkeeper::InstallUnit(request)
                                                                          : flowkeeper::UninstallUnit(request);
    // Run as root, this run may have made the log: the unit's account must be able to write it.
    flowkeeper::GiveToAccount(environment.Home / "Flowkeeper.log", request.User);
    if (!line.Silent) std::cout << message << std::endl;
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "flowkeeper: " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using flowkeeper::CommandLine;
  CommandLine line;
  try {
    line = flowkeeper::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::cerr << "flowkeeper: " << error.what() << std::endl;
    return 2;
  }
  switch (line.Action) {
    case CommandLine::Mode::Help:
      std::cout << flowkeeper::UsageText();
      return 0;
    case CommandLine::Mode::Version:
      std::cout << "flowkeeper " << FLOWKEEPER_VERSION << std::endl;
      return 0;
    default:
      break;
  }
  flowkeeper::TZarudez::Environment environment{line.Home.value_or(ProgramFile().parent_path()),
                                                common::SystemClock()};
  if (line.Settings) {
    // A settings file named on the command line must be there: defaults in its place would
    // start a service nobody configured.
    errno = 0;
    const bool readable = std::ifstream(*line.Settings).good();
    const std::string reason = !readable ? std::strerror(errno)
                               : std::filesystem::is_directory(*line.Settings) ? "it is a folder"
                                                                               : "";
    if (!reason.empty()) {
      std::cerr << "flowkeeper: cannot read the settings file " << line.Settings->string() << ": " << reason
                << std::endl;
      return 1;
    }
    environment.Settings = *line.Settings;
  }
  if (line.Action == CommandLine::Mode::Run) {
    flowkeeper::TuneAllocator();
    return flowkeeper::RunService(environment);
  }
  return InstallOrUninstall(line, environment);
}
