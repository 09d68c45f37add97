// A tiny HTTP/1.1 server on 127.0.0.1 for fetch tests.
#include "tests/service/traffic/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace flowkeeper {
namespace {

constexpr int kPollMs = 20;

// Waits up to kPollMs for `fd` to be readable; false on timeout.
bool Readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, kPollMs) > 0;
}

}  // namespace

std::string HttpAnswer(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

ScriptedServer::ScriptedServer(std::function<std::string(const std::string&)> answer) : Answer(std::move(answer)) {
  Listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (Listener < 0 || ::bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(Listener, 16) != 0 || ::getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  PortNumber = ntohs(address.sin_port);
  Acceptor = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  Stopping = true;
  Acceptor.join();
  for (std::thread& server : Servers) server.join();
  ::close(Listener);
}

std::vector<std::string> ScriptedServer::Requests() const {
  std::lock_guard<std::mutex> hold(Lock);
  return Seen;
}

void ScriptedServer::AcceptLoop() {
  while (!Stopping) {
    if (!Readable(Listener)) continue;
    const int connection = ::accept(Listener, nullptr, nullptr);
    if (connection < 0) continue;
    ++Accepted;
    Servers.emplace_back([this, connection] { Serve(connection); });
  }
}

void ScriptedServer::Serve(int connection) {
  std::string received;
  while (!Stopping) {
    if (!Readable(connection)) continue;
    char buffer[4096];
    const ssize_t count = ::read(connection, buffer, sizeof buffer);
    if (count <= 0) break;
    received.append(buffer, static_cast<size_t>(count));
    const size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    const std::string request = received.substr(0, end + 4);
    received.erase(0, end + 4);
    {
      std::lock_guard<std::mutex> hold(Lock);
      Seen.push_back(request);
    }
    const std::string answer = Answer(request);
    if (::write(connection, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) break;
    if (answer.find("Connection: close") != std::string::npos) break;
  }
  ::close(connection);
}

}  // namespace flowkeeper
