// Clearing away the temporary files that saves cut short by a crash left in the home folder.
#include "service/host/interrupted_saves.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

#include "common/file_replace.h"
#include "service/log.h"

namespace flowkeeper {

using common::TemporaryTarget;

namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "traffic.txt" or a month file such as "2026-3.txt".
bool IsSavedFile(std::string_view name) {
  if (name == "traffic.txt") return true;
  if (!name.ends_with(".txt")) return false;
  name.remove_suffix(4);
  const std::size_t dash = name.find('-');
  return dash != std::string_view::npos && AllDigits(name.substr(0, dash)) &&
         AllDigits(name.substr(dash + 1));
}

}  // namespace

void RemoveInterruptedSaves(const std::filesystem::path& home) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(home, error)) {
    const std::string name = entry.path().filename().string();
    if (!IsSavedFile(TemporaryTarget(name)) || !entry.is_regular_file(error) || entry.is_symlink(error)) {
      continue;
    }
    if (std::filesystem::remove(entry.path(), error)) {
      LogInfo("Removed " + name + ", left behind by an interrupted save");
    } else if (error) {
      LogError("Cannot remove " + name + ", left behind by an interrupted save: " + error.message());
    }
  }
}

}  // namespace flowkeeper
