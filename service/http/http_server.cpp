// The service's HTTP server: asynchronous, two threads, every local IPv4 address.
#include "service/http/http_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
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

HttpServer::HttpServer(const PageSource& source, ConnectionLimits limits)
    : Source(source), Limits(limits) {}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Start(std::uint16_t port) {
  common::MutexLock lock(LifecycleMutex);
  if (Context) throw std::logic_error("The HTTP server is already listening");

  auto context = std::make_unique<asio::io_context>(kThreadCount);
  auto registry = std::make_unique<ConnectionRegistry>(
      ConnectionCeilingFor(Limits.MaxConnections),
      [this, executor = context->get_executor()] { asio::post(executor, [this] { Accept(); }); });
  auto acceptor = std::make_unique<tcp::acceptor>(*context);
  boost::system::error_code error;
  acceptor->open(tcp::v4(), error);
  if (!error) acceptor->set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor->bind(tcp::endpoint(asio::ip::address_v4::any(), port), error);
  if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
  if (error) throw std::runtime_error(error.message());

  BoundPort = acceptor->local_endpoint().port();
  Registry = std::move(registry);
  Context = std::move(context);
  Acceptor = std::move(acceptor);
  RetryTimer = std::make_unique<asio::steady_timer>(*Context);
  Lane = std::make_unique<QueryLane>(Limits.ExpensiveQueries);
  Accept();
  for (int i = 0; i < kThreadCount; ++i) {
    Threads.emplace_back([context = Context.get()] {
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
  if (!Context) return;
  ActiveFlag = false;
  Context->stop();
  for (std::thread& thread : Threads) thread.join();
  Threads.clear();
  // No answer made in the lane is posted to the io_context after this.
  Lane->Stop();
  // With the threads gone nothing runs: destroying the io_context destroys
  // the pending handlers and with them every connection, closing its socket.
  Registry->StopResuming();
  RetryTimer.reset();
  Acceptor.reset();
  Context.reset();
  Lane.reset();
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

void HttpServer::Accept() {
  // At the ceiling the registry sheds a connection and calls Accept again
  // once one has closed.
  if (!Registry->RoomForOneMore()) return;
  Acceptor->async_accept(asio::make_strand(*Context),
                         [this](boost::system::error_code error, tcp::socket socket) {
                           OnAccept(error, std::move(socket));
                         });
}

void HttpServer::OnAccept(boost::system::error_code error, tcp::socket socket) {
  if (error == asio::error::operation_aborted) return;
  if (error) {
    RetryTimer->expires_after(kAcceptRetryDelay);
    RetryTimer->async_wait([this](boost::system::error_code wait_error) {
      if (!wait_error) Accept();
    });
    return;
  }
  try {
    std::make_shared<Connection>(std::move(socket), Source, Limits, *Registry, *Lane)->Run();
  } catch (...) {
    // Out of memory for one connection: drop it (its socket closes) and
    // go on serving the others.
  }
  Accept();
}

}  // namespace flowkeeper
