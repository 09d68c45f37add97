// The service's HTTP server: a loop on each of two threads, on the addresses it is told (all local IPv4 ones by default).
#include "service/http/http_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <stdexcept>
#include <utility>

namespace flowkeeper {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
constexpr int kThreadCount = 2;
// Pause before accepting again after a failed accept (out of descriptors),
// so that the failure does not spin a thread.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};
// Descriptors left to the rest of the service whatever the connections do:
// the log, the saves, the poll's socket, the SSH refresh, the listener and
// the event loops. A quarter of a small limit.
constexpr std::size_t kReservedDescriptors = 64;

std::size_t ConnectionCeilingFor(std::size_t max_connections) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
    return max_connections;
  }
  const auto limit = static_cast<std::size_t>(files.rlim_cur);
  const std::size_t reserve = std::min(kReservedDescriptors, limit / 4);
  return std::clamp<std::size_t>(limit - reserve, 1, std::max<std::size_t>(max_connections, 1));
}
}  // namespace

HttpServer::HttpServer(const RouteTable& routes, ConnectionLimits limits)
    : Routes(routes), Limits(limits) {}

HttpServer::~HttpServer() { Stop(); }

std::unique_ptr<HttpServer::Listener> HttpServer::Listen(asio::io_context& context, const asio::ip::address& address,
                                                        std::uint16_t port, bool v6_only) {
  auto listener = std::make_unique<Listener>(context);
  tcp::acceptor& acceptor = listener->Acceptor;
  const tcp::endpoint endpoint(address, port);
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error && address.is_v6()) acceptor.set_option(asio::ip::v6_only(v6_only), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) throw std::runtime_error(address.to_string() + ": " + error.message());
  return listener;
}

void HttpServer::Start(std::uint16_t port, AccessRules rules) {
  common::MutexLock lock(LifecycleMutex);
  if (!Contexts.empty()) throw std::logic_error("The HTTP server is already listening");

  // A loop per thread: a connection's events wake the thread that serves it, not one thread handing them to the other.
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (int i = 0; i < kThreadCount; ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
  asio::io_context& context = *contexts.front();  // the listeners'
  auto registry = std::make_unique<ConnectionRegistry>(
      ConnectionCeilingFor(Limits.MaxConnections),
      [this, executor = context.get_executor()] { asio::post(executor, [this] { ResumeAccepting(); }); });
  // An IPv6 socket takes the IPv4 clients too unless an IPv4 address is listened on as well.
  const bool v6_only = std::any_of(rules.ListenAddresses.begin(), rules.ListenAddresses.end(),
                                   [](const asio::ip::address& address) { return address.is_v4(); });
  std::vector<std::unique_ptr<Listener>> listeners;
  for (const asio::ip::address& address : rules.ListenAddresses) {
    listeners.push_back(Listen(context, address, port, v6_only));
    if (port == 0) port = listeners.back()->Acceptor.local_endpoint().port();
  }
  if (listeners.empty()) throw std::logic_error("The HTTP server was given no address to listen on");

  BoundPort = port;
  Registry = std::move(registry);
  Tls = rules.Tls;
  Gate = std::make_unique<AccessGate>(std::move(rules), Counts);
  Contexts = std::move(contexts);
  NextContext = 0;
  Listeners = std::move(listeners);
  Lane = std::make_unique<QueryLane>(Limits.ExpensiveQueries);
  for (const std::unique_ptr<Listener>& listener : Listeners) Accept(*listener);
  for (const std::unique_ptr<asio::io_context>& each : Contexts) {
    Threads.emplace_back([context = each.get()] {
      auto work = asio::make_work_guard(*context);
      context->run();
    });
  }
  ActiveFlag = true;
}

void HttpServer::Stop() {
  common::MutexLock lock(LifecycleMutex);
  StopLocked();
}

void HttpServer::StopLocked() {
  if (Contexts.empty()) return;
  ActiveFlag = false;
  for (const std::unique_ptr<asio::io_context>& context : Contexts) context->stop();
  for (std::thread& thread : Threads) thread.join();
  Threads.clear();
  // No answer made in the lane, and no verified login, is posted to the
  // io_context after this.
  Lane->Stop();
  Gate->Stop();
  // With the threads gone nothing runs: destroying the io_contexts destroys
  // the pending handlers and with them every connection, closing its socket.
  Registry->StopResuming();
  Listeners.clear();
  Contexts.clear();
  Lane.reset();
  Gate.reset();
  Tls.reset();
  Registry.reset();
  BoundPort = 0;
}

std::size_t HttpServer::Connections() const {
  common::MutexLock lock(LifecycleMutex);
  return Registry ? Registry->Count() : 0;
}

std::size_t HttpServer::ConnectionCeiling() const {
  common::MutexLock lock(LifecycleMutex);
  return Registry ? Registry->Ceiling() : 0;
}

void HttpServer::Accept(Listener& listener) {
  // At the ceiling the registry sheds a connection and resumes accepting
  // once one has closed. Paused is set first, so that a resume that comes
  // in between finds it; when a resume has taken it meanwhile, the loop it
  // posted goes on instead of this one.
  listener.Paused = true;
  if (!Registry->RoomForOneMore() || !listener.Paused.exchange(false)) return;
  // The connections take the loops in turn.
  asio::io_context& context = *Contexts[NextContext];
  NextContext = (NextContext + 1) % Contexts.size();
  listener.Acceptor.async_accept(asio::make_strand(context),
                                 [this, &listener](boost::system::error_code error, tcp::socket socket) {
                                   OnAccept(listener, error, std::move(socket));
                                 });
}

void HttpServer::ResumeAccepting() {
  for (const std::unique_ptr<Listener>& listener : Listeners) {
    if (listener->Paused.exchange(false)) Accept(*listener);
  }
}

template <class ConnectionType, class... TlsContext>
void HttpServer::Serve(tcp::socket socket, const asio::ip::address& client, TlsContext... tls) {
  const bool admitted = Gate->Admits(client);
  auto connection =
      std::make_shared<ConnectionType>(std::move(socket), client, Routes, Limits, *Registry, *Lane, *Gate, tls...);
  if (admitted) {
    connection->Run();
  } else {
    connection->RunRefused();
  }
}

void HttpServer::OnAccept(Listener& listener, boost::system::error_code error, tcp::socket socket) {
  if (error == asio::error::operation_aborted) return;
  if (error) {
    listener.RetryTimer.expires_after(kAcceptRetryDelay);
    listener.RetryTimer.async_wait([this, &listener](boost::system::error_code wait_error) {
      if (!wait_error) Accept(listener);
    });
    return;
  }
  try {
    boost::system::error_code peer_error;
    const tcp::endpoint peer = socket.remote_endpoint(peer_error);
    if (peer_error) {
      // The client is gone already: its socket closes here.
    } else if (Tls) {
      Serve<TlsConnection>(std::move(socket), peer.address(), Tls->Current());
    } else {
      Serve<PlainConnection>(std::move(socket), peer.address());
    }
  } catch (...) {
    // Out of memory for one connection: drop it (its socket closes) and
    // go on serving the others.
  }
  Accept(listener);
}

}  // namespace flowkeeper
