// One client connection of the HTTP server: reads requests and sends their answers in order.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "service/http/access_gate.h"
#include "service/http/answer.h"
#include "service/http/connection_registry.h"
#include "service/http/query_lane.h"
#include "service/http/route_table.h"

namespace flowkeeper {

struct ConnectionLimits {
  // A connection is closed when no request begins within this time, or an
  // answer cannot be sent within it.
  std::chrono::milliseconds IdleLimit{300000};
  // Once the first byte of a request has arrived, the rest of it (line,
  // headers, body) must arrive within this time, or the connection is closed.
  std::chrono::milliseconds RequestLimit{10000};
  std::size_t HeaderLimit = 8 * 1024;  // request line and headers; more -> 431
  std::size_t BodyLimit = 64 * 1024;   // request body (POST); more -> 413
  // Bytes received and not yet parsed: the longest request line, header
  // block, chunk header or trailer block. More -> 431 in the headers, 413 in
  // the body. The chunk framing of a body may add at most BodyLimit bytes.
  std::size_t BufferLimit = 16 * 1024;
  // Connections open at once; the server lowers it to what the open-file
  // limit leaves beside a reserve for the service's own files and sockets.
  std::size_t MaxConnections = 4096;
  // Expensive queries (see RouteTable::IsExpensive) in the query lane at once, being made
  // or sent; more -> 503 with Retry-After.
  std::size_t ExpensiveQueries = 8;
};

// What the registry knows of a connection.
class Connection {
 public:
  virtual ~Connection() = default;
  // Closes the connection soon, from any thread: its client is waited for no more.
  virtual void Shed() = 0;
};

// Serves one accepted socket until the client leaves, an answer closes it,
// a limit is exceeded, the registry sheds it or the server's io_context is
// stopped. One request is read, answered and sent before the next is read,
// so pipelined requests are answered in order and at most one answer is
// queued. The connection is counted in `registry` from Run to its end.
// An expensive request is answered on `lane`'s thread, its answer sent from
// the strand again, or refused with 503 when the lane is full.
// Before a request is answered, `gate` checks its Host and its login; a
// login that needs a hash is verified off the strand, the request waiting.
// Over TLS (SslStream) the connection begins with the handshake (within the
// request limit) and ends a "close" answer with the TLS close.
// Thread safety: every operation runs on the socket's strand (Shed posts to
// it); the object keeps itself alive through the handlers it has pending. No
// exception leaves a handler: a failure closes the connection.
template <class StreamType>
class StreamConnection final : public Connection, public std::enable_shared_from_this<StreamConnection<StreamType>> {
 public:
  // REQUIRES: `socket` uses a strand as its executor; `routes`, `registry`
  // and `lane` outlive the io_context that runs the connection, and `lane`
  // is stopped before it; `tls` is given exactly when StreamType is SslStream.
  StreamConnection(boost::asio::ip::tcp::socket socket, boost::asio::ip::address client, const RouteTable& routes,
                   const ConnectionLimits& limits, ConnectionRegistry& registry, QueryLane& lane, AccessGate& gate,
                   std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
  ~StreamConnection() override;

  void Run();
  // Instead of Run for a client the gate does not admit: sends 403 and closes.
  void RunRefused();
  void Shed() override;

 private:
  static constexpr bool kTls = !std::is_same_v<StreamType, boost::beast::tcp_stream>;

  boost::beast::tcp_stream& Lowest() { return boost::beast::get_lowest_layer(Stream); }
  // Runs `then` once the TLS handshake is done (at once without TLS).
  void Begin(void (StreamConnection::*then)());
  void Refuse();
  using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  void ReadRequest();
  void OnFirstBytes(boost::beast::error_code error, std::size_t size);
  void ParseBuffered();
  void ReadRest();
  void ReadSome();
  void OnRead(boost::beast::error_code error, std::size_t size);
  void AnswerRequest();
  void AnswerLoggedIn(WebLogin::Verdict verdict, bool keep_alive, bool head_only);
  void AnswerAllowed(bool keep_alive);
  void AnswerInLane(std::string target, std::string accept_encoding, bool keep_alive, bool head_only);
  void AnswerParseError(boost::beast::error_code error);
  void Send(Answer answer, bool keep_alive, bool head_only);
  // The answer was sent (or failed) within Send.
  void SentNow(bool keep_alive, boost::beast::error_code error);
  void OnWrite(bool keep_alive, boost::beast::error_code error);
  void Linger();
  void DiscardInput();
  void Close();

  const std::shared_ptr<boost::asio::ssl::context> TlsContext;  // null without TLS; outlives Stream
  StreamType Stream;
  const boost::asio::ip::address Client;
  const RouteTable& Routes;
  const ConnectionLimits Limits;
  ConnectionRegistry& Registry;
  QueryLane& Lane;
  AccessGate& Gate;
  std::optional<ConnectionRegistry::Place> Place;  // from Run on
  boost::beast::flat_buffer Buffer;
  std::optional<RequestParser> Parser;  // the request being read
  std::size_t RequestBytes = 0;         // of the request being read, framing included
  // The answer being sent and the buffers that point into it.
  std::string Head;
  Answer Sending;
  std::vector<boost::asio::const_buffer> Buffers;
  QueryLane::Pass LanePass;  // held while an answer made in the lane is sent
};

using PlainConnection = StreamConnection<boost::beast::tcp_stream>;
using SslStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using TlsConnection = StreamConnection<SslStream>;

}  // namespace flowkeeper
