// The service log.
#include "service/log.h"

#include "common/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace flowkeeper {

namespace {

common::Mutex ProcessLogMutex;
std::shared_ptr<TSniffLogger> ProcessLog GUARDED_BY(ProcessLogMutex);

std::shared_ptr<TSniffLogger> InstalledLog() {
  common::MutexLock guard(ProcessLogMutex);
  if (ProcessLog == nullptr) throw std::logic_error("The service log is not open");
  return ProcessLog;
}

}  // namespace

TSniffLogger::TSniffLogger(std::filesystem::path file_name) : FileNameValue(std::move(file_name)) {}

void TSniffLogger::AppendLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  common::MutexLock guard(WriteMutex);
  Write(line);
}

void TSniffLogger::Write(const std::string& line) {
  // O_APPEND makes each write land at the end, also beside other writers.
  // A link in the log's place could aim the service's lines at any file.
  const int fd =
      ::open(FileNameValue.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    const std::string reason =
        errno == ELOOP ? "it is a symbolic link, which the log does not follow" : std::strerror(errno);
    throw std::runtime_error("Cannot open log file " + FileNameValue.string() + ": " + reason);
  }
  const int error = common::WriteAll(fd, line);
  ::close(fd);
  if (error != 0) {
    throw std::runtime_error("Cannot write log file " + FileNameValue.string() + ": " + std::strerror(error));
  }
}

void TSniffLogger::Log(std::string_view kind, std::string_view text) {
  std::string entry = LogTimeStamp();
  entry.append(" - ").append(kind).append(": ").append(text);
  AppendLine(entry);
}

std::string LogTimeStamp() { return LogTimeStamp(std::time(nullptr)); }

std::string LogTimeStamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  return stamp;
}

void InstallLog(std::shared_ptr<TSniffLogger> log) {
  common::MutexLock guard(ProcessLogMutex);
  ProcessLog = std::move(log);
}

void LogInfo(std::string_view text) { InstalledLog()->Log("Info", text); }

void LogError(std::string_view text) { InstalledLog()->Log("Error", text); }

}  // namespace flowkeeper
