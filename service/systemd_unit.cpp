// Installing and removing the systemd unit that runs the service.
#include "service/systemd_unit.h"

#include "common/file_replace.h"

#include <spawn.h>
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

std::string UnitText(const UnitRequest& request) {
  return "[Unit]\n"
         "Description=" + EscapeSpecifiers(request.DisplayName) + " (Flowkeeper traffic service)\n"
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + Quoted(request.Program) + " --home " + Quoted(request.Home) + "\n"
         "Restart=on-failure\n"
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
