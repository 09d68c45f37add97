// Replacing a file whole, so that a crash or power cut never leaves it torn or empty.
#pragma once

#include <filesystem>
#include <string_view>

namespace common {

// Writes `content` to a temporary file in the folder of `path`, flushes it to
// disk and renames it over `path`. Readers see either the old file or the new
// one. Throws std::runtime_error naming the file and the reason on failure;
// `path` is then unchanged and the temporary file removed.
void ReplaceFile(const std::filesystem::path& path, std::string_view content);

// Writes all of `content` to the open file `fd`, again after short writes and
// interruptions. Returns 0, or the errno value of the failure (ENOSPC for a
// write that wrote nothing).
int WriteAll(int fd, std::string_view content);

}  // namespace common
