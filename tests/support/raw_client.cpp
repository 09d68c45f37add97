// Raw loopback clients for hostile-client tests: floods, held connections, process memory.
#include "tests/support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace testsupport {

int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::runtime_error(std::string("connect: ") + std::strerror(error));
  }
  return fd;
}

FloodResult Flood(int port, std::string_view start, std::string_view filler, std::size_t most,
                  std::chrono::milliseconds limit) {
  const int fd = ConnectLoopback(port);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  FloodResult result;
  std::string_view pending = start;  // the start first, then the filler again and again
  bool in_start = true;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    if (pending.empty() && result.BytesSent < most) {
      pending = filler;
      in_start = false;
    }
    const std::size_t room = in_start ? pending.size() : most - std::min(most, result.BytesSent);
    const bool sending = result.Answer.empty() && !pending.empty() && room > 0;
    pollfd watch{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (::poll(&watch, 1, 100) <= 0) continue;
    if (watch.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        result.ServerClosed = true;
        break;
      }
      result.Answer.append(buffer, static_cast<std::size_t>(n));
    } else if (watch.revents & POLLOUT) {
      const ssize_t n = ::send(fd, pending.data(), std::min(pending.size(), room), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN) break;
      if (n > 0) {
        pending.remove_prefix(static_cast<std::size_t>(n));
        result.BytesSent += static_cast<std::size_t>(n);
      }
    }
  }
  ::close(fd);
  return result;
}

std::size_t ProcessMemory(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string name;
  std::size_t kilobytes = 0;
  while (status >> name) {
    if (name.size() == field.size() + 1 && name.starts_with(field) && name.back() == ':') {
      status >> kilobytes;
      return kilobytes * 1024;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

void RaiseOwnFileLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return;
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace testsupport
