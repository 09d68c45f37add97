// The flowkeeper command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace flowkeeper {

struct CommandLine {
  enum class Mode { Run, Install, Uninstall, Help, Version };
  Mode Action = Mode::Run;
  bool Silent = false;                 // SILENT: no result message when installing
  std::optional<std::filesystem::path> Home;
  std::optional<std::filesystem::path> Settings;  // --config FILE
  std::optional<std::filesystem::path> UnitDir;
};

// Parses the arguments after the program name. Switches INSTALL, UNINSTALL
// and SILENT take "/" or "-" before them and match in any letter case.
// Throws std::invalid_argument with a sentence for the user on a bad line.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The text of --help.
std::string UsageText();

}  // namespace flowkeeper
