// Copies the lines appended to the log file to standard error, where systemd's journal reads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace flowkeeper {

// Follows one append-only log file from its size at construction: every line written to it
// afterwards appears on standard error within a quarter second, without its CR. The
// destructor copies what is left, then stops. Errors reading the file are ignored: the file
// itself stays the log. Offset and Partial belong to the worker thread, and to the
// destructor once the worker has ended.
class LogEcho {
 public:
  explicit LogEcho(std::filesystem::path file);
  ~LogEcho();
  LogEcho(const LogEcho&) = delete;
  LogEcho& operator=(const LogEcho&) = delete;

 private:
  void CopyNewLines();

  const std::filesystem::path File;
  std::uintmax_t Offset = 0;  // bytes of the file already looked at
  std::string Partial;        // the start of a line not yet ended
  common::Mutex StopMutex;
  common::CondVar StopSignal;
  bool Stopping GUARDED_BY(StopMutex) = false;
  std::thread Worker;
};

// True when standard error goes to systemd's journal (systemd then sets JOURNAL_STREAM).
bool StderrIsJournal();

}  // namespace flowkeeper
