// Sends datagrams to a UDP port on 127.0.0.1, for the collector's tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace flowkeeper::test {

// Sends each datagram from one socket on `from` (127.0.0.1 unless given: any
// 127.x.y.z is a local address); false when a send fails.
inline bool SendUdp(uint16_t port, const std::vector<std::vector<uint8_t>>& datagrams,
                    uint32_t from = INADDR_LOOPBACK) {
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  if (sender < 0) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(from);
  sockaddr_in target = local;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin_port = htons(port);
  bool sent = bind(sender, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  for (const std::vector<uint8_t>& datagram : datagrams) {
    sent = sent && sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target),
                          sizeof target) == static_cast<ssize_t>(datagram.size());
  }
  close(sender);
  return sent;
}

}  // namespace flowkeeper::test
