// Connections of the simulated router: read a request, answer it or play the configured fault.
#include "tools/routersim/server.h"

#include <array>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/routersim/site.h"

namespace flowkeeper::routersim {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::uint64_t kBodyLimit = 8 * 1024;
constexpr std::size_t kEndlessBlock = 64 * 1024;

// One accepted connection; owned by the shared_ptr held in its pending handler.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Server& server) : Socket(std::move(socket)), Owner(server) {}

  void Start() { ReadRequest(); }

 private:
  void ReadRequest() {
    Parser.emplace();
    Parser->header_limit(kHeaderLimit);
    Parser->body_limit(kBodyLimit);
    http::async_read(Socket, Buffer, *Parser, [self = shared_from_this()](boost::system::error_code error, std::size_t) {
      if (!error) self->HandleRequest();
    });
  }

  void HandleRequest() {
    const Options& options = Owner.Settings();
    if (options.FaultKind == Fault::kStall) return Drain();
    const auto& request = Parser->get();
    const auto target = request.target();
    const auto authorization = request[http::field::authorization];
    const Answer answer = Route(request.method() == http::verb::get, std::string_view(target.data(), target.size()),
                                std::string_view(authorization.data(), authorization.size()), options);
    std::string body = std::move(Response.body());
    body.clear();
    Credits.clear();
    Response = {};
    Response.version(request.version());
    Response.set(http::field::server, "routersim");
    Response.set(http::field::content_type, "text/plain");
    Response.keep_alive(request.keep_alive() && !options.ConnectionClose);
    switch (answer) {
      case Answer::kRows:
        Response.result(http::status::ok);
        Owner.ProduceRead(body, Credits);
        break;
      case Answer::kUnauthorized:
        Response.result(http::status::unauthorized);
        Response.set(http::field::www_authenticate, "Basic realm=\"routersim\"");
        body = "401 Unauthorized\n";
        break;
      case Answer::kNotFound:
        Response.result(http::status::not_found);
        body = "404 Not Found\n";
        break;
      case Answer::kMethodNotAllowed:
        Response.result(http::status::method_not_allowed);
        Response.set(http::field::allow, "GET");
        body = "405 Method Not Allowed\n";
        break;
    }
    Response.body() = std::move(body);
    Response.prepare_payload();
    if (options.FaultKind == Fault::kTruncate && answer == Answer::kRows) return SendTruncated();
    if (options.FaultKind == Fault::kEndless && answer == Answer::kRows) return SendEndless();
    http::async_write(Socket, Response, [self = shared_from_this(), answer](boost::system::error_code error, std::size_t) {
      if (error) return;
      if (answer == Answer::kRows) self->Owner.CommitRead(self->Credits);
      if (self->Response.keep_alive()) return self->ReadRequest();
      boost::system::error_code ignored;
      self->Socket.shutdown(tcp::socket::shutdown_send, ignored);
    });
  }

  // Declares the whole body, sends half of it, then closes: the read is lost, as on a broken transfer.
  void SendTruncated() {
    std::string& body = Response.body();
    const std::size_t declared = body.size();
    body.resize(declared / 2);
    Response.content_length(std::max<std::size_t>(declared, body.size() + 1));
    Response.keep_alive(false);
    http::async_write(Socket, Response, [self = shared_from_this()](boost::system::error_code, std::size_t) {
      boost::system::error_code ignored;
      self->Socket.close(ignored);
    });
  }

  // Sends a head without a length, then the same block of rows until the client goes away.
  void SendEndless() {
    static constexpr std::string_view kHead =
        "HTTP/1.1 200 OK\r\nServer: routersim\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
    while (Endless.size() < kEndlessBlock) Endless += "192.168.20.5 203.0.113.9 1000 10\n";
    asio::async_write(Socket, asio::buffer(kHead), [self = shared_from_this()](boost::system::error_code error, std::size_t) {
      if (!error) self->SendEndlessRows();
    });
  }

  void SendEndlessRows() {
    asio::async_write(Socket, asio::buffer(Endless), [self = shared_from_this()](boost::system::error_code error, std::size_t) {
      if (!error) self->SendEndlessRows();
    });
  }

  // Keeps the socket open without answering, discarding input until the peer goes away.
  void Drain() {
    Socket.async_read_some(asio::buffer(DrainBuffer), [self = shared_from_this()](boost::system::error_code error, std::size_t) {
      if (!error) self->Drain();
    });
  }

  tcp::socket Socket;
  Server& Owner;
  boost::beast::flat_buffer Buffer{kHeaderLimit + kBodyLimit};
  std::optional<http::request_parser<http::string_body>> Parser;
  http::response<http::string_body> Response;
  std::vector<Credit> Credits;  // of the read being sent
  std::array<char, 1024> DrainBuffer{};
  std::string Endless;  // the block of rows an endless answer repeats
};

}  // namespace

Server::Server(asio::io_context& context, const Options& options, TrafficGenerator& generator,
               TotalsLedger& ledger)
    : Acceptor(context, tcp::endpoint(asio::ip::address_v4::loopback(), options.Port)),
      OptionsRef(options),
      Generator(generator),
      Ledger(ledger),
      LastRead(std::chrono::steady_clock::now()) {}

std::uint16_t Server::Port() const { return Acceptor.local_endpoint().port(); }

void Server::Start() { Accept(); }

void Server::Accept() {
  Acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
    if (!error) {
      if (OptionsRef.FaultKind == Fault::kClose) {
        boost::system::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<Connection>(std::move(socket), *this)->Start();
      }
    }
    if (Acceptor.is_open()) Accept();
  });
}

void Server::ProduceRead(std::string& body, std::vector<Credit>& credits) {
  const auto now = std::chrono::steady_clock::now();
  const std::int64_t elapsed_ms =
      OptionsRef.StepMs ? *OptionsRef.StepMs
                        : std::chrono::duration_cast<std::chrono::milliseconds>(now - LastRead).count();
  LastRead = now;
  Generator.Read(elapsed_ms, OptionsRef.FaultKind == Fault::kMalformed, body, credits);
}

void Server::CommitRead(const std::vector<Credit>& credits) {
  Ledger.Commit(credits, OptionsRef.TotalsFile);
}

}  // namespace flowkeeper::routersim
