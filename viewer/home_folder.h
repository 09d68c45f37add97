// Where the viewer looks for Zarudez.ini when no --home is given.
#pragma once

#include <filesystem>
#include <string>

namespace flowlens {

// The program's folder when it holds a Zarudez.ini (an unpacked copy kept
// beside its settings); otherwise `xdg_config_home`/flowlens, or
// `user_home`/.config/flowlens when `xdg_config_home` is empty or not an
// absolute path (as the XDG base directory rules say). Reads no settings.
std::filesystem::path DefaultHome(const std::filesystem::path& program_dir, const std::string& xdg_config_home,
                                  const std::string& user_home);

// Makes `folder` and any missing parent with mode 0700 (settings may hold
// credentials); an existing folder is left as it is. Returns an empty text,
// or a sentence saying why the folder cannot be made.
std::string MakeHome(const std::filesystem::path& folder);

}  // namespace flowlens
