// flowkeeper: the traffic service's program entry.
#include "service/command_line.h"
#include "service/memory_tuning.h"
#include "service/service_host.h"
#include "service/systemd_unit.h"
#include "service/zarudez.h"

#include <exception>
#include <filesystem>
#include <iostream>

namespace {

std::filesystem::path ProgramFile() { return std::filesystem::read_symlink("/proc/self/exe"); }

int InstallOrUninstall(const flowkeeper::CommandLine& line, const std::filesystem::path& home) {
  using flowkeeper::CommandLine;
  try {
    flowkeeper::TZarudez service({home});
    service.ServiceBeforeInstall();
    flowkeeper::UnitRequest request;
    request.ServiceName = service.ServiceName();
    request.DisplayName = service.DisplayName();
    request.Program = ProgramFile();
    request.Home = std::filesystem::absolute(home);
    request.UnitDir = line.UnitDir.value_or("/etc/systemd/system");
    request.ManageSystemd = !line.UnitDir.has_value() && flowkeeper::SystemdRunning();
    const std::string message = line.Action == CommandLine::Mode::Install ? flowkeeper::InstallUnit(request)
                                                                          : flowkeeper::UninstallUnit(request);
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
  const std::filesystem::path home = line.Home.value_or(ProgramFile().parent_path());
  if (line.Action == CommandLine::Mode::Run) {
    flowkeeper::TuneAllocator();
    return flowkeeper::RunService({home});
  }
  return InstallOrUninstall(line, home);
}
