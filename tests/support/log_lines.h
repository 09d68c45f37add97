// The service log read back in tests: the texts of its lines without their time stamps.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The lines of the log file at `path` as "Kind: text", without the time
// stamp. A line that is not "yyyy/mm/dd hh:nn:ss - Kind: text" ended by
// CR LF fails the running test and is given whole.
std::vector<std::string> LogTexts(const std::filesystem::path& path);

// How often `part` occurs in `text` (occurrences may overlap).
int Count(const std::string& text, const std::string& part);

// Waits until the log file at `path` (missing: empty) holds `text` at least
// `count` times; false after `limit`.
bool WaitForLog(const std::filesystem::path& path, const std::string& text, int count = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace testsupport
