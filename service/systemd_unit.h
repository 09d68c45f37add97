// Installing and removing the systemd unit that runs the service.
#pragma once

#include <filesystem>
#include <string>

namespace flowkeeper {

struct UnitRequest {
  std::string ServiceName;  // the unit is ServiceName + ".service"
  std::string DisplayName;
  std::filesystem::path Program;
  std::filesystem::path Home;
  std::filesystem::path UnitDir;  // where the unit file goes
  bool ManageSystemd = false;     // reload and enable/disable through systemctl
};

// Writes the unit file; with ManageSystemd, reloads systemd and enables the
// unit. Returns the message for the user. Throws std::runtime_error when the
// unit cannot be written or systemctl fails.
std::string InstallUnit(const UnitRequest& request);
// Disables the unit (with ManageSystemd) and removes its file. Throws when
// there is no such unit file or it cannot be removed.
std::string UninstallUnit(const UnitRequest& request);

// The text of the unit file.
std::string UnitText(const UnitRequest& request);

// True when systemd manages this machine (it then has /run/systemd/system).
bool SystemdRunning();

}  // namespace flowkeeper
