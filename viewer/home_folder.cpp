// Where the viewer looks for Zarudez.ini when no --home is given, and making that folder.
#include "viewer/home_folder.h"

#include "viewer/viewer_settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace flowlens {

std::filesystem::path DefaultHome(const std::filesystem::path& program_dir, const std::string& xdg_config_home,
                                  const std::string& user_home) {
  std::error_code error;
  if (std::filesystem::is_regular_file(program_dir / kSettingsFileName, error)) return program_dir;
  const std::filesystem::path config = xdg_config_home;
  if (config.is_absolute()) return config / "flowlens";
  return std::filesystem::path(user_home) / ".config" / "flowlens";
}

std::string MakeHome(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const std::filesystem::path& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      return "cannot make the settings folder " + made.string() + ": " + std::strerror(errno);
    }
  }
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return "the settings folder " + folder.string() + " is not a folder";
  return {};
}

}  // namespace flowlens
