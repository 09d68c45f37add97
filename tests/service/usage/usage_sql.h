// Tests read the usage file through their own SQL, over the SQLite C API.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Every row of `sql` run on the file at `path` (read-only), each column as an
// integer. Fails the calling test (and returns nothing) on an SQLite error.
std::vector<std::vector<int64_t>> SqlRows(const std::filesystem::path& path, const std::string& sql);

}  // namespace testsupport
