// A tiny HTTP/1.1 server on 127.0.0.1 for fetch tests: records requests and connections, sends scripted answers.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace flowkeeper {

// Listens on 127.0.0.1 on a free port. Each request (read up to its blank
// line; requests carry no body here) is recorded and answered with the raw
// response text that `answer` returns for it; after an answer that contains
// "Connection: close" the connection is closed, otherwise it stays open for
// the next request. One thread per connection; all stop in the destructor.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<std::string(const std::string& request)> answer);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return PortNumber; }
  int Connections() const { return Accepted.load(); }
  std::vector<std::string> Requests() const;

 private:
  void AcceptLoop();
  void Serve(int connection);

  const std::function<std::string(const std::string&)> Answer;
  int Listener = -1;
  int PortNumber = 0;
  std::atomic<bool> Stopping{false};
  std::atomic<int> Accepted{0};
  mutable std::mutex Lock;
  std::vector<std::string> Seen;        // guarded by Lock
  std::vector<std::thread> Servers;     // touched by the accept thread, joined after it
  std::thread Acceptor;
};

// A complete answer with the given status line, extra header lines and body.
std::string HttpAnswer(const std::string& status, const std::string& headers, const std::string& body);

}  // namespace flowkeeper
