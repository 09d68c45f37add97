// One client connection of the HTTP server: reads requests and sends their answers in order.
#pragma once

#include <boost/asio/ip/tcp.hpp>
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
#include <vector>

#include "service/http/answer.h"
#include "service/http/page_source.h"

namespace flowkeeper {

struct ConnectionLimits {
  // A connection is closed when a request does not arrive whole within this
  // time, or an answer cannot be sent within it.
  std::chrono::milliseconds IdleLimit{300000};
  std::size_t HeaderLimit = 8 * 1024;  // request line and headers; more -> 431
  std::size_t BodyLimit = 64 * 1024;   // request body (POST); more -> 413
};

// Serves one accepted socket until the client leaves, an answer closes it,
// a limit is exceeded or the server's io_context is stopped. One request is
// read, answered and sent before the next is read, so pipelined requests
// are answered in order and at most one answer is queued.
// Thread safety: every operation runs on the socket's strand; the object
// keeps itself alive through the handlers it has pending. No exception
// leaves a handler: a failure closes the connection.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // REQUIRES: `socket` uses a strand as its executor; `source` outlives the
  // io_context that runs the connection.
  Connection(boost::asio::ip::tcp::socket socket, const PageSource& source,
             const ConnectionLimits& limits);

  void Run();

 private:
  using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  void ReadRequest();
  void OnRead(boost::beast::error_code error);
  void AnswerRequest();
  void AnswerParseError(boost::beast::error_code error);
  void Send(Answer answer, bool keep_alive, bool head_only);
  void OnWrite(bool keep_alive, boost::beast::error_code error);
  void Linger();
  void DiscardInput();
  void Close();

  boost::beast::tcp_stream Stream;
  boost::beast::flat_buffer Buffer;
  std::optional<RequestParser> Parser;  // the request being read
  const PageSource& Source;
  const ConnectionLimits Limits;
  // The answer being sent and the buffers that point into it.
  std::string Head;
  Answer Sending;
  std::vector<boost::asio::const_buffer> Buffers;
};

}  // namespace flowkeeper
