// The service log read back in tests: the texts of its lines without their time stamps.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The lines of the log file at `path` as "Kind: text", without the time
// stamp. A line that is not "yyyy/mm/dd hh:nn:ss - Kind: text" ended by
// CR LF fails the running test and is given whole.
std::vector<std::string> LogTexts(const std::filesystem::path& path);

}  // namespace testsupport
