// Raw loopback clients for hostile-client tests: floods, held connections, process memory.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace testsupport {

// What a flood brought back.
struct FloodResult {
  std::string Answer;        // everything the server sent until it closed or the limit passed
  std::size_t BytesSent = 0;  // of the flood, the start included
  bool ServerClosed = false;  // the server ended the connection
};

// Connects to 127.0.0.1:`port`, sends `start` whole, then `filler` again and
// again while nothing comes back, until `most` bytes are sent in all; reads
// the answer until the server closes or `limit` passes. Throws std::runtime_error
// when the connection cannot be made.
FloodResult Flood(int port, std::string_view start, std::string_view filler, std::size_t most,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));

// A connected TCP socket to 127.0.0.1:`port`, or throws std::runtime_error.
int ConnectLoopback(int port);

// "VmRSS" or "VmHWM" of process `pid` from /proc/PID/status, in bytes; 0 when unreadable.
std::size_t ProcessMemory(pid_t pid, std::string_view field);

// Raises this process's soft limit on open files to its hard limit, so a
// test can hold many connections.
void RaiseOwnFileLimit();

}  // namespace testsupport
