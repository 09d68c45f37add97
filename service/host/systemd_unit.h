// Installing and removing the systemd unit that runs the service.
#pragma once

#include <filesystem>
#include <string>

namespace flowkeeper {

struct UnitRequest {
  std::string ServiceName{};  // the unit is ServiceName + ".service"
  std::string DisplayName{};
  std::filesystem::path Program{};
  std::filesystem::path Home{};
  std::filesystem::path UnitDir{};  // where the unit file goes
  bool ManageSystemd = false;     // reload and enable/disable through systemctl
  std::filesystem::path Settings{};  // the settings file (--config); empty: the home folder's
  std::string User{};                // the account the service runs as; empty: root
  std::string StateDirectory{};      // set: Home is /var/lib/StateDirectory, made by systemd for User
};

// Writes the unit file; with ManageSystemd, reloads systemd and enables the
// unit. Returns the message for the user. Throws std::runtime_error when the
// unit cannot be written or systemctl fails.
std::string InstallUnit(const UnitRequest& request);
// Disables the unit (with ManageSystemd) and removes its file. Throws when
// there is no such unit file or it cannot be removed.
std::string UninstallUnit(const UnitRequest& request);

// The text of the unit file: the service runs confined (read-only system, private /tmp and
// devices, no capability but binding ports below 1024, files written unreadable by others),
// writing only to its home folder; a start that keeps failing stops after five tries.
std::string UnitText(const UnitRequest& request);

// The name of the account owning `folder`; empty when root owns it or it cannot be read.
std::string FolderOwner(const std::filesystem::path& folder);

// Makes `file` owned by `account` (and its primary group), so that a service
// running as that account can write it; nothing when `account` is empty or
// the file is missing. A symbolic link is not followed. Throws
// std::runtime_error with the reason when the owner cannot be changed.
void GiveToAccount(const std::filesystem::path& file, const std::string& account);

// True when systemd manages this machine (it then has /run/systemd/system).
bool SystemdRunning();

}  // namespace flowkeeper
