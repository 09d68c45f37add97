// The flowkeeper command line.
#include "service/host/command_line.h"

#include "common/text.h"

#include <stdexcept>

namespace flowkeeper {

namespace {

// True when `argument` is the switch `name` ("INSTALL"...) written after "/" or "-", in any letter case.
bool IsSwitch(const std::string& argument, std::string_view name) {
  return !argument.empty() && (argument[0] == '/' || argument[0] == '-') &&
         common::EqualsIgnoreCase(std::string_view(argument).substr(1), name);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  const auto set_mode = [&](CommandLine::Mode mode) {
    if (line.Action != CommandLine::Mode::Run && line.Action != mode) {
      throw std::invalid_argument("INSTALL and UNINSTALL cannot be given together");
    }
    line.Action = mode;
  };
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const auto value = [&](std::string_view what) -> std::string {
      if (i + 1 >= arguments.size()) throw std::invalid_argument(argument + " needs a " + std::string(what) + " after it");
      return arguments[++i];
    };
    if (argument == "--help" || argument == "-h") {
      line.Action = CommandLine::Mode::Help;
      return line;
    }
    if (argument == "--version") {
      line.Action = CommandLine::Mode::Version;
      return line;
    }
    if (argument == "--home") {
      line.Home = value("folder");
    } else if (argument == "--config") {
      line.Settings = value("file");
    } else if (argument == "--unit-dir") {
      line.UnitDir = value("folder");
    } else if (IsSwitch(argument, "INSTALL")) {
      set_mode(CommandLine::Mode::Install);
    } else if (IsSwitch(argument, "UNINSTALL")) {
      set_mode(CommandLine::Mode::Uninstall);
    } else if (IsSwitch(argument, "SILENT")) {
      line.Silent = true;
    } else {
      throw std::invalid_argument("Unknown argument \"" + argument + "\" (see --help)");
    }
  }
  return line;
}

std::string UsageText() {
  return "Usage: flowkeeper [--home DIR] [--config FILE]\n"
         "       flowkeeper -INSTALL|-UNINSTALL [-SILENT] [--home DIR] [--config FILE] [--unit-dir DIR]\n"
         "       flowkeeper --help | --version\n"
         "\n"
         "Reads the router's IP-accounting table every second, keeps per-host traffic totals and\n"
         "speeds, and serves them as HTML pages on the port set by ServicePort.\n"
         "\n"
         "  --home DIR      folder of Flowkeeper.ini, Flowkeeper.log, traffic.txt and the month\n"
         "                  files (default: the folder of the program file)\n"
         "  --config FILE   the settings file (default: Flowkeeper.ini in the home folder); it\n"
         "                  must exist and be readable\n"
         "  -INSTALL        write a systemd unit named after ServiceName that runs the service\n"
         "  -UNINSTALL      remove that unit\n"
         "  -SILENT         with -INSTALL or -UNINSTALL: print no result message\n"
         "  --unit-dir DIR  folder of the unit file (default /etc/systemd/system)\n"
         "\n"
         "Switches may start with \"/\" or \"-\" and match in any letter case.\n"
         "Without a switch the service runs in the foreground until SIGTERM or SIGINT.\n";
}

}  // namespace flowkeeper
