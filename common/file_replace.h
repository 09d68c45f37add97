// Replacing a file whole, so that a crash or power cut never leaves it torn or empty.
#pragma once

#include <filesystem>
#include <string_view>

namespace common {

// Writes `content` to a temporary file "`path`.XXXXXX" (six letters and
// digits) in the folder of `path`, flushes it to disk and renames it over
// `path`. Readers see either the old file or the new one. The new file gets
// mode 0666 less the process's umask, as any newly created file. Throws
// std::runtime_error naming the file and the reason on failure; `path` is
// then unchanged and the temporary file removed. A crash can leave the
// temporary file behind; see TemporaryTarget.
void ReplaceFile(const std::filesystem::path& path, std::string_view content);

// Flushes the file `from` to disk, renames it to `to` (replacing a file
// there) and flushes the folder, so that after a crash `to` is either as
// before or all of `from`. Throws std::runtime_error naming the file and the
// reason; `from` is then left where it is.
void MoveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes all of `content` to the open file `fd`, again after short writes and
// interruptions. Returns 0, or the errno value of the failure (ENOSPC for a
// write that wrote nothing).
int WriteAll(int fd, std::string_view content);

// The name of the file that a temporary file named `name` was to replace
// ("traffic.txt" for "traffic.txt.a1B2c3"), or empty when `name` does not
// have the temporary files' form.
std::string_view TemporaryTarget(std::string_view name);

}  // namespace common
