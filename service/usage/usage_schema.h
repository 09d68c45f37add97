// The usage file's layout by version, and bringing a file kept for one router up to date.
#pragma once

#include "service/usage/sqlite.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace flowkeeper {

// The layout this version writes, kept in the file as PRAGMA user_version:
//   0  one router's hosts (day_usage, month_usage, day_total keyed without a router)
//   1  every router's hosts apart: a routers table, and the router's number
//      first in the key of day_usage, month_usage and day_total
inline constexpr int kUsageSchemaVersion = 1;

// A usage file this version does not write to as it stands: one of a newer
// layout, or one kept for one router that the start has not converted.
class UsageSchemaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// For a connection that is to write the file: creates the current layout's
// tables in a file that has none (in one transaction, with its version), and
// leaves a current file as it is. Throws UsageSchemaError for any other file,
// which is left untouched, and SqliteError.
void UseCurrentSchema(SqliteDb& db, const std::filesystem::path& path);

// Brings the usage file at `path` of layout 0 (one router's) to the current
// layout: first copies it to "`path`.pre-routers" (written whole and flushed
// to disk; an existing copy is kept and not overwritten), then, in one
// transaction, makes every row of it the main router's (`main_router`).
// Returns the log line that says what was done; empty when nothing was to be
// done (no file, a file without tables, a current one). Throws:
// - UsageSchemaError for a file of a newer layout, which is left untouched;
// - SqliteError when the file cannot be opened or read (a damaged file, a
//   symbolic link, no permission), for the store's opening to deal with;
// - std::runtime_error when the copy or the conversion failed: the file is
//   then as it was before.
std::string ConvertUsageFile(const std::filesystem::path& path, std::string_view main_router);

}  // namespace flowkeeper
