// The service's HTTP server: a loop on each of two threads, on the addresses it is told (all local IPv4 ones by default).
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "service/http/access_gate.h"
#include "service/http/access_rules.h"
#include "service/http/connection.h"
#include "service/http/connection_registry.h"
#include "service/http/query_lane.h"
#include "service/http/route_table.h"

namespace flowkeeper {

// Serves the pages of `routes` on two io_contexts, each run by a thread of
// its own, the connections given to them in turn; every connection runs on
// a strand of its own, so idle and slow clients cost
// memory, never a thread. Expensive queries are made in a query lane of their
// own, at most Limits.ExpensiveQueries at once. Answers follow MakeAnswer (pages, status 500,
// deflate) and Connection (keep-alive, limits, 501). At most a ceiling of
// connections is open at once: MaxConnections, lowered so that a reserve of
// the open-file limit stays free for the service's files and its other
// sockets. At the ceiling the least recently active connection is shed for
// each new one. AccessRules decide who is answered: a client outside the
// allowed networks gets 403 before anything of its request is read.
// Thread safety: Start, Stop and the destructor are serialised by
// LifecycleMutex and are called by the service host; Active, Port and
// Connections may be called from any thread. `routes` must outlive the server.
class HttpServer {
 public:
  explicit HttpServer(const RouteTable& routes, ConnectionLimits limits = {});  // inactive
  ~HttpServer();                                                                // stops if active

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on `port` (0 picks a free port, the same for every address) of
  // each of rules.ListenAddresses when it returns. Throws std::runtime_error
  // with the address and the system's reason ("Address already in use")
  // when one cannot be opened, std::logic_error when already active.
  void Start(std::uint16_t port, AccessRules rules = {}) EXCLUDES(LifecycleMutex);
  // Closes the listener and every open connection and joins the threads.
  // Does nothing when inactive.
  void Stop() EXCLUDES(LifecycleMutex);
  bool Active() const { return ActiveFlag.load(); }
  // The bound port while active, 0 otherwise.
  std::uint16_t Port() const { return BoundPort.load(); }
  // The connections open now, and how many may be open at once (0 and 0
  // while inactive).
  std::size_t Connections() const EXCLUDES(LifecycleMutex);
  std::size_t ConnectionCeiling() const EXCLUDES(LifecycleMutex);
  // Requests turned away since the server was made.
  const AccessCounts& Refusals() const { return Counts; }

 private:
  // One listening socket, with its own accept loop.
  struct Listener {
    explicit Listener(boost::asio::io_context& context) : Acceptor(context), RetryTimer(context) {}
    boost::asio::ip::tcp::acceptor Acceptor;
    boost::asio::steady_timer RetryTimer;
    // Set while its loop waits for the registry to make room.
    std::atomic<bool> Paused{false};
  };

  static std::unique_ptr<Listener> Listen(boost::asio::io_context& context, const boost::asio::ip::address& address,
                                          std::uint16_t port, bool v6_only);
  void Accept(Listener& listener);
  void ResumeAccepting();
  void OnAccept(Listener& listener, boost::system::error_code error, boost::asio::ip::tcp::socket socket);
  // Serves `socket` as a connection of `ConnectionType`, or refuses its client.
  template <class ConnectionType, class... TlsContext>
  void Serve(boost::asio::ip::tcp::socket socket, const boost::asio::ip::address& client, TlsContext... tls);
  void StopLocked() REQUIRES(LifecycleMutex);

  const RouteTable& Routes;
  const ConnectionLimits Limits;

  mutable common::Mutex LifecycleMutex;
  AccessCounts Counts;
  // Made by Start and destroyed by Stop under LifecycleMutex; between the
  // two, each listener's acceptor and retry timer are used only by its
  // accept handlers, of which one at a time is pending (or none while the
  // registry has paused accepting), so they are not marked as guarded. The
  // registry and the gate outlive every connection.
  std::unique_ptr<ConnectionRegistry> Registry;
  std::unique_ptr<AccessGate> Gate;
  std::shared_ptr<TlsFiles> Tls;  // null: plain HTTP
  // One per thread; the first one runs the listeners' accept loops.
  std::vector<std::unique_ptr<boost::asio::io_context>> Contexts;
  std::size_t NextContext = 0;  // the loop of the next connection; used by the accept loops only
  std::vector<std::unique_ptr<Listener>> Listeners;
  std::unique_ptr<QueryLane> Lane;
  std::vector<std::thread> Threads GUARDED_BY(LifecycleMutex);

  std::atomic<bool> ActiveFlag{false};
  std::atomic<std::uint16_t> BoundPort{0};
};

}  // namespace flowkeeper
