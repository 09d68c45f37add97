// Clearing away the temporary files that saves cut short by a crash left in the home folder.
#pragma once

#include <filesystem>

namespace flowkeeper {

// Removes every regular file in `home` that is a temporary file of a save of
// "traffic.txt" or of a month file ("2026-3.txt"), as ReplaceFile names them,
// and logs each one removed (LogInfo; LogError when it cannot be removed).
// REQUIRES: the process log is installed; no save of this home runs.
void RemoveInterruptedSaves(const std::filesystem::path& home);

}  // namespace flowkeeper
