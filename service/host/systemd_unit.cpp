// Installing and removing the systemd unit that runs the service.
#include "service/host/systemd_unit.h"

#include "common/file_replace.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace flowkeeper {

namespace {

std::string UnitName(const UnitRequest& request) {
  if (request.ServiceName.empty()) {
    throw std::runtime_error("The setting ServiceName is empty: a systemd unit needs a name");
  }
  return request.ServiceName + ".service";
}

// A text with systemd's "%" specifiers written as literal percent signs.
std::string EscapeSpecifiers(std::string_view text) {
  std::string escaped;
  for (char c : text) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  return escaped;
}

// Quotes a path for a unit file's command line.
std::string Quoted(const std::filesystem::path& path) {
  std::string text = "\"";
  for (char c : EscapeSpecifiers(path.string())) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return text + "\"";
}

// Runs systemctl with the given arguments, without a shell.
void Systemctl(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"systemctl"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ);
  if (error != 0) throw std::runtime_error(std::string("Cannot run systemctl: ") + std::strerror(error));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command = "systemctl";
    for (const std::string& argument : arguments) command += " " + argument;
    throw std::runtime_error("\"" + command + "\" failed");
  }
}

}  // namespace

bool SystemdRunning() { return std::filesystem::is_directory("/run/systemd/system"); }

std::string FolderOwner(const std::filesystem::path& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || status.st_uid == 0) return "";
  const passwd* account = ::getpwuid(status.st_uid);
  return account != nullptr ? account->pw_name : "";
}

void GiveToAccount(const std::filesystem::path& file, const std::string& account) {
  if (account.empty()) return;
  const passwd* entry = ::getpwnam(account.c_str());
  if (entry == nullptr) throw std::runtime_error("There is no account \"" + account + "\" to give " + file.string() + " to");
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0) return;
  if (status.st_uid == entry->pw_uid) return;
  if (::fchownat(AT_FDCWD, file.c_str(), entry->pw_uid, entry->pw_gid, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("Cannot give " + file.string() + " to " + account + ", the service's account: " +
                             std::strerror(errno));
  }
}

std::string UnitText(const UnitRequest& request) {
  std::string text = "[Unit]\n"
                     "Description=" + EscapeSpecifiers(request.DisplayName) + " (Flowkeeper traffic service)\n"
                     "After=network-online.target\n"
                     "Wants=network-online.target\n"
                     "StartLimitIntervalSec=120\n"
                     "StartLimitBurst=5\n"
                     "\n"
                     "[Service]\n"
                     "Type=simple\n"
                     "ExecStart=" + Quoted(request.Program) + " --home " + Quoted(request.Home);
  if (!request.Settings.empty()) text += " --config " + Quoted(request.Settings);
  // SIGHUP reads the TLS certificate and key again: systemctl reload.
  text += "\nExecReload=/bin/kill -HUP $MAINPID";
  text += "\nRestart=on-failure\n"
          "RestartSec=5\n";
  if (!request.User.empty()) {
    text += "User=" + EscapeSpecifiers(request.User) + "\nGroup=" + EscapeSpecifiers(request.User) + "\n";
  }
  if (!request.StateDirectory.empty()) {
    text += "StateDirectory=" + EscapeSpecifiers(request.StateDirectory) + "\nStateDirectoryMode=0750\n";
  } else {
    text += "ReadWritePaths=" + Quoted(request.Home) + "\n";
  }
  // A home folder under /home or /root stays reachable, read-only but for itself.
  const std::string home = request.Home.lexically_normal().string();
  const bool in_homes = home.starts_with("/home/") || home.starts_with("/root/") || home.starts_with("/run/user/");
  text += std::string("ProtectHome=") + (in_homes ? "read-only" : "yes") + "\n";
  return text +
         "UMask=0027\n"
         "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
         "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
         "NoNewPrivileges=yes\n"
         "ProtectSystem=strict\n"
         "PrivateTmp=yes\n"
         "PrivateDevices=yes\n"
         "PrivateIPC=yes\n"
         "PrivateMounts=yes\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "ProtectProc=invisible\n"
         "ProcSubset=pid\n"
         "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "MemoryDenyWriteExecute=yes\n"
         "RemoveIPC=yes\n"
         "DevicePolicy=closed\n"
         "SystemCallArchitectures=native\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallFilter=~@privileged @resources\n"
         // The query lane lowers its own thread's priority; raising a priority needs
         // CAP_SYS_NICE, which the unit does not grant.
         "SystemCallFilter=setpriority\n"
         "SystemCallErrorNumber=EPERM\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::string InstallUnit(const UnitRequest& request) {
  const std::string name = UnitName(request);
  const std::filesystem::path file = request.UnitDir / name;
  common::ReplaceFile(file, UnitText(request));
  if (!request.ManageSystemd) {
    return "Unit " + file.string() + " written. systemd does not manage this folder or is not running; "
           "to use the unit, run: systemctl daemon-reload && systemctl enable --now " + name;
  }
  Systemctl({"daemon-reload"});
  Systemctl({"enable", name});
  return "Service " + request.ServiceName + " installed as " + file.string() +
         " and enabled; start it with: systemctl start " + name;
}

std::string UninstallUnit(const UnitRequest& request) {
  const std::string name = UnitName(request);
  const std::filesystem::path file = request.UnitDir / name;
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    throw std::runtime_error("There is no unit file " + file.string() + " to remove");
  }
  if (request.ManageSystemd) Systemctl({"disable", name});
  if (!std::filesystem::remove(file, error)) {
    throw std::runtime_error("Cannot remove " + file.string() + ": " + error.message());
  }
  if (request.ManageSystemd) Systemctl({"daemon-reload"});
  return "Service " + request.ServiceName + " uninstalled: " + file.string() + " removed";
}

}  // namespace flowkeeper
