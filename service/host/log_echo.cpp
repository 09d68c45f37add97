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
    std::unique_lock lock(StopMutex);
    while (!StopSignal.wait_for(lock, std::chrono::milliseconds(250), [this] { return Stopping; })) {
      CopyNewLines();
    }
  });
}

LogEcho::~LogEcho() {
  {
    std::lock_guard lock(StopMutex);
    Stopping = true;
  }
  StopSignal.notify_one();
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
