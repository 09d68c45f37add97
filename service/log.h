// The service log: one append-only text file of time-stamped Info and Error lines.
#pragma once

#include "common/mutex.h"
#include "common/thread_annotations.h"

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace flowkeeper {

// Appends whole lines "yyyy/mm/dd hh:nn:ss - Kind: text\r\n" to one file.
// The file is opened for each line and closed after it; it is created when
// missing (mode 0644 less the umask) and never truncated; a symbolic link in
// its place is refused, not followed. Thread-safe: lines from several threads never
// interleave. Errors (directory not writable, disk full) are thrown as
// std::runtime_error to the caller; nothing is buffered or retried.
class TSniffLogger {
 public:
  explicit TSniffLogger(std::filesystem::path file_name);

  void AppendLine(std::string_view text) EXCLUDES(WriteMutex);
  void Log(std::string_view kind, std::string_view text) EXCLUDES(WriteMutex);

  const std::filesystem::path& FileName() const { return FileNameValue; }

 private:
  // Opens the file, appends `line`, closes it. WriteMutex keeps the lines
  // of this process from interleaving.
  void Write(const std::string& line) REQUIRES(WriteMutex);

  const std::filesystem::path FileNameValue;
  common::Mutex WriteMutex;
};

// The time stamp of a log line for the current local time, or for `when`.
std::string LogTimeStamp();
std::string LogTimeStamp(std::time_t when);

// The process-wide log. InstallLog makes `log` the target of LogInfo and
// LogError (nullptr removes it). A line being written keeps its log alive, so
// a worker thread may log while the log is being replaced or removed.
// LogInfo and LogError throw std::logic_error when no log is installed.
void InstallLog(std::shared_ptr<TSniffLogger> log);
void LogInfo(std::string_view text);
void LogError(std::string_view text);

}  // namespace flowkeeper
