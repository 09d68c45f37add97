// Copies the lines appended to the log file to standard error, where systemd's journal reads them.
#include "service/host/log_echo.h"

#include "common/file_replace.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace flowkeeper {

bool StderrIsJournal() { return std::getenv("JOURNAL_STREAM") != nullptr; }

LogEcho::LogEcho(std::filesystem::path file) : File(std::move(file)) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(File, error);
  Offset = error ? 0 : size;
  Worker = std::thread([this] {
    common::MutexLock lock(StopMutex);
    while (!Stopping) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
      while (!Stopping && StopSignal.WaitUntil(StopMutex, deadline)) {}
      if (!Stopping) CopyNewLines();
    }
  });
}

LogEcho::~LogEcho() {
  {
    common::MutexLock lock(StopMutex);
    Stopping = true;
  }
  StopSignal.SignalOne();
  Worker.join();
  CopyNewLines();
}

void LogEcho::CopyNewLines() {
  std::ifstream in(File, std::ios::binary);
  if (!in || !in.seekg(static_cast<std::streamoff>(Offset))) return;
  std::string added((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Offset += added.size();
  Partial += added;
  std::string lines;
  size_t start = 0;
  for (size_t end = Partial.find('\n'); end != std::string::npos; end = Partial.find('\n', start)) {
    std::string_view line(Partial.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.append(line).push_back('\n');
    start = end + 1;
  }
  Partial.erase(0, start);
  common::WriteAll(STDERR_FILENO, lines);  // nowhere to report a failed echo
}

}  // namespace flowkeeper
