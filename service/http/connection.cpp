// One client connection of the HTTP server: reads requests and sends their answers in order.
#include "service/http/connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include "common/text.h"
#include "service/http/request_path.h"
#include "service/http/send_now.h"

namespace flowkeeper {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace asio = boost::asio;

namespace {
constexpr std::chrono::seconds kLingerLimit{2};
constexpr std::size_t kDiscardChunk = 4096;
constexpr std::size_t kFirstRead = 4096;

std::string_view StdView(beast::string_view text) { return {text.data(), text.size()}; }

template <class StreamType>
StreamType MakeStream(asio::ip::tcp::socket socket, asio::ssl::context* tls) {
  if constexpr (std::is_same_v<StreamType, beast::tcp_stream>) {
    return StreamType(std::move(socket));
  } else {
    return StreamType(std::move(socket), *tls);
  }
}
}  // namespace

template <class StreamType>
StreamConnection<StreamType>::StreamConnection(asio::ip::tcp::socket socket, asio::ip::address client, const RouteTable& routes,
                       const ConnectionLimits& limits, ConnectionRegistry& registry, QueryLane& lane,
                       AccessGate& gate, std::shared_ptr<asio::ssl::context> tls)
    : TlsContext(std::move(tls)),
      Stream(MakeStream<StreamType>(std::move(socket), TlsContext.get())),
      Client(std::move(client)),
      Routes(routes),
      Limits(limits),
      Registry(registry),
      Lane(lane),
      Gate(gate),
      Buffer(limits.BufferLimit) {
  // An answer goes out in gathered writes of whole pieces, so there are no
  // small writes to coalesce; with Nagle's algorithm the last partial
  // segment of an answer would wait for the client's (possibly delayed)
  // acknowledgement of the segments before it.
  beast::error_code ignored;
  Lowest().socket().set_option(asio::ip::tcp::no_delay(true), ignored);
}

template <class StreamType>
StreamConnection<StreamType>::~StreamConnection() {
  if (Place) Registry.Remove(*Place);
}

template <class StreamType>
void StreamConnection<StreamType>::Run() {
  Place = Registry.Add(this->weak_from_this());
  asio::dispatch(Stream.get_executor(),
                 std::bind_front(&StreamConnection::Begin, this->shared_from_this(), &StreamConnection::ReadRequest));
}

template <class StreamType>
void StreamConnection<StreamType>::RunRefused() {
  Place = Registry.Add(this->weak_from_this());
  asio::dispatch(Stream.get_executor(),
                 std::bind_front(&StreamConnection::Begin, this->shared_from_this(), &StreamConnection::Refuse));
}

template <class StreamType>
void StreamConnection<StreamType>::Begin(void (StreamConnection::*then)()) {
  if constexpr (!kTls) {
    (this->*then)();
  } else {
    // A client that never finishes its handshake holds the connection no longer than a slow request.
    Lowest().expires_after(Limits.RequestLimit);
    Stream.async_handshake(asio::ssl::stream_base::server,
                           [self = this->shared_from_this(), then](beast::error_code error) {
                             if (error) return self->Close();  // no TLS client (plain HTTP, a scan): no answer
                             ((*self).*then)();
                           });
  }
}

template <class StreamType>
void StreamConnection<StreamType>::Refuse() {
  try {
    Send(AccessGate::Forbidden(), false, false);
  } catch (...) {
    Close();
  }
}

template <class StreamType>
void StreamConnection<StreamType>::Shed() {
  asio::post(Stream.get_executor(), [self = this->shared_from_this()] { self->Close(); });
}

template <class StreamType>
void StreamConnection<StreamType>::ReadRequest() {
  Parser.emplace();
  Parser->header_limit(static_cast<std::uint32_t>(Limits.HeaderLimit));
  Parser->body_limit(Limits.BodyLimit);
  RequestBytes = 0;
  if (Buffer.size() > 0) return ParseBuffered();  // pipelined: the next request has begun
  // Waiting for a request costs only memory, so it may last the idle limit;
  // a request once begun gets the much shorter request limit.
  Lowest().expires_after(Limits.IdleLimit);
  Stream.async_read_some(Buffer.prepare(std::min(kFirstRead, Limits.BufferLimit)),
                         [self = this->shared_from_this()](beast::error_code error, std::size_t size) {
                           self->OnFirstBytes(error, size);
                         });
}

template <class StreamType>
void StreamConnection<StreamType>::OnFirstBytes(beast::error_code error, std::size_t size) {
  if (error) return Close();  // the client left, timed out or was shed
  Buffer.commit(size);
  Registry.Touch(*Place);
  ParseBuffered();
}

template <class StreamType>
void StreamConnection<StreamType>::ParseBuffered() {
  // A request that arrived whole (nearly every one) is answered at once: no
  // second read, no request deadline to arm, no hop through the io_context.
  try {
    beast::error_code error;
    while (Buffer.size() > 0 && !Parser->is_done()) {
      const std::size_t used = Parser->put(Buffer.data(), error);
      Buffer.consume(used);
      RequestBytes += used;
      if (error == http::error::need_more) return ReadRest();
      if (error) return AnswerParseError(error);
    }
    if (!Parser->is_done()) return ReadRest();
    AnswerRequest();
  } catch (...) {
    Close();  // an answer that cannot be built cannot be sent either
  }
}

template <class StreamType>
void StreamConnection<StreamType>::ReadRest() {
  Lowest().expires_after(Limits.RequestLimit);
  ReadSome();
}

template <class StreamType>
void StreamConnection<StreamType>::ReadSome() {
  http::async_read_some(Stream, Buffer, *Parser,
                        [self = this->shared_from_this()](beast::error_code error, std::size_t size) {
                          self->OnRead(error, size);
                        });
}

template <class StreamType>
void StreamConnection<StreamType>::OnRead(beast::error_code error, std::size_t size) {
  try {
    RequestBytes += size;
    if (error) {
      AnswerParseError(error);
    } else if (RequestBytes > Limits.HeaderLimit + 2 * Limits.BodyLimit) {
      Send(PlainAnswer(http::status::payload_too_large, "Request body too large"), false, false);
    } else if (!Parser->is_done()) {
      ReadSome();  // on the same deadline: a slow client gains no time
    } else {
      AnswerRequest();
    }
  } catch (...) {
    Close();  // an answer that cannot be built cannot be sent either
  }
}

template <class StreamType>
void StreamConnection<StreamType>::AnswerRequest() {
  const http::request<http::string_body>& request = Parser->get();
  // HTTP/1.0 always closes, even when it asks for keep-alive.
  const bool keep_alive =
      request.version() >= 11 && !common::EqualsIgnoreCase(StdView(request[http::field::connection]), "close");
  const bool head_only = request.method() == http::verb::head;
  if (std::optional<Answer> refusal = Gate.WrongHost(StdView(request[http::field::host]))) {
    return Send(std::move(*refusal), keep_alive, head_only);
  }
  WebLogin* login = Gate.Login();
  if (login == nullptr || login->Public(RequestPath(StdView(request.target())))) return AnswerAllowed(keep_alive);
  const std::string_view authorization = StdView(request[http::field::authorization]);
  if (authorization.empty()) return Send(Gate.LoginRequired(false), keep_alive, head_only);
  if (login->Remembered(authorization)) return AnswerAllowed(keep_alive);
  // The request waits, unread input and all, until its login is verified.
  Lowest().expires_after(Limits.IdleLimit);
  login->Verify(std::string(authorization), Client,
                [self = this->shared_from_this(), keep_alive, head_only](WebLogin::Verdict verdict) {
                  asio::post(self->Stream.get_executor(), [self, verdict, keep_alive, head_only] {
                    self->AnswerLoggedIn(verdict, keep_alive, head_only);
                  });
                });
}

template <class StreamType>
void StreamConnection<StreamType>::AnswerLoggedIn(WebLogin::Verdict verdict, bool keep_alive, bool head_only) {
  try {
    switch (verdict) {
      case WebLogin::Verdict::Granted:
        return AnswerAllowed(keep_alive);
      case WebLogin::Verdict::Refused:
        return Send(Gate.LoginRequired(true), keep_alive, head_only);
      case WebLogin::Verdict::Busy:
        return Send(AccessGate::LoginsBusy(), keep_alive, head_only);
    }
  } catch (...) {
    Close();  // an answer that cannot be built cannot be sent either
  }
}

template <class StreamType>
void StreamConnection<StreamType>::AnswerAllowed(bool keep_alive) {
  const http::request<http::string_body>& request = Parser->get();
  switch (request.method()) {
    case http::verb::get:
    case http::verb::head:
    case http::verb::post: {
      const bool head_only = request.method() == http::verb::head;
      if (Routes.IsExpensive(StdView(request.target()))) {
        AnswerInLane(std::string(StdView(request.target())),
                     std::string(StdView(request[http::field::accept_encoding])), keep_alive, head_only);
        return;
      }
      Answer answer = MakeAnswer(StdView(request.target()),
                                 StdView(request[http::field::accept_encoding]), Routes);
      Send(std::move(answer), keep_alive, head_only);
      return;
    }
    default:
      Send(PlainAnswer(http::status::not_implemented, "Method not implemented"), keep_alive, false);
  }
}

template <class StreamType>
void StreamConnection<StreamType>::AnswerInLane(std::string target, std::string accept_encoding, bool keep_alive,
                              bool head_only) {
  QueryLane::Pass pass = Lane.Admit();
  if (!pass) return Send(BusyAnswer(), keep_alive, head_only);
  // Only the request's copies and the routes are used off the strand; the
  // answer goes back to the strand to be sent.
  Lane.Post([self = this->shared_from_this(), target = std::move(target), accept_encoding = std::move(accept_encoding),
             keep_alive, head_only, pass = std::move(pass)] {
    try {
      asio::post(self->Stream.get_executor(),
                 [self, answer = MakeAnswer(target, accept_encoding, self->Routes), keep_alive, head_only,
                  pass]() mutable {
                   self->LanePass = std::move(pass);
                   self->Send(std::move(answer), keep_alive, head_only);
                 });
    } catch (...) {
      self->Shed();  // an answer that cannot be built cannot be sent either
    }
  });
}

template <class StreamType>
void StreamConnection<StreamType>::AnswerParseError(beast::error_code error) {
  const bool in_head = !Parser->is_header_done();
  if (error == http::error::header_limit || (error == http::error::buffer_overflow && in_head)) {
    Send(PlainAnswer(http::status::request_header_fields_too_large,
                     "Request line and headers too large"),
         false, false);
  } else if (error == http::error::body_limit || error == http::error::buffer_overflow) {
    Send(PlainAnswer(http::status::payload_too_large, "Request body too large"), false, false);
  } else if (error.category() == beast::http::make_error_code(http::error::bad_target).category() &&
             error != http::error::end_of_stream && error != http::error::partial_message) {
    Send(PlainAnswer(http::status::bad_request, "Malformed request: " + error.message()), false,
         false);
  } else {
    Close();  // the client left or timed out: nobody to answer
  }
}

template <class StreamType>
void StreamConnection<StreamType>::Send(Answer answer, bool keep_alive, bool head_only) {
  Sending = std::move(answer);
  Head = AnswerHead(Sending, keep_alive);
  Buffers.clear();
  Buffers.emplace_back(Head.data(), Head.size());
  if (!head_only) {
    for (std::string_view piece : Sending.Body.Pieces())
      Buffers.emplace_back(piece.data(), piece.size());
  }
  if constexpr (!kTls) {
    // Most answers fit the socket's buffer: sent now in one gathered write,
    // with no wait for the socket, no deadline to arm and no hop through the io_context.
    beast::error_code error;
    SendNow(Lowest().socket().native_handle(), Buffers, error);
    if (error || Buffers.empty()) return SentNow(keep_alive, error);
  }
  Lowest().expires_after(Limits.IdleLimit);
  asio::async_write(Stream, Buffers,
                    [self = this->shared_from_this(), keep_alive](beast::error_code error, std::size_t) {
                      self->OnWrite(keep_alive, error);
                    });
}

template <class StreamType>
void StreamConnection<StreamType>::SentNow(bool keep_alive, beast::error_code error) {
  // A pipelined request would be answered from within this call, and the
  // one after it deeper still: it waits for its turn in the io_context.
  if (Buffer.size() == 0) return OnWrite(keep_alive, error);
  asio::post(Stream.get_executor(),
             [self = this->shared_from_this(), keep_alive, error] { self->OnWrite(keep_alive, error); });
}

template <class StreamType>
void StreamConnection<StreamType>::OnWrite(bool keep_alive, beast::error_code error) {
  Sending = Answer();  // let go of the shared snapshots at once
  Buffers.clear();
  LanePass.reset();
  if (error) {
    Close();
    return;
  }
  Registry.Touch(*Place);
  if (!keep_alive) {
    Linger();
  } else {
    ReadRequest();
  }
}

template <class StreamType>
void StreamConnection<StreamType>::Linger() {
  Lowest().expires_after(kLingerLimit);
  if constexpr (kTls) {
    // The TLS close tells the client that the answer is whole.
    Stream.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->Close(); });
  } else {
    // Closing with unread request bytes would make the system reset the
    // connection and could destroy the answer before the client read it:
    // end the sending side, then drop what still arrives until the client
    // closes too or the short limit ends.
    beast::error_code ignored;
    Lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    DiscardInput();
  }
}

template <class StreamType>
void StreamConnection<StreamType>::DiscardInput() {
  Buffer.consume(Buffer.size());
  Stream.async_read_some(Buffer.prepare(std::min(kDiscardChunk, Limits.BufferLimit)),
                         [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                           if (error) {
                             self->Close();
                           } else {
                             self->DiscardInput();
                           }
                         });
}

template <class StreamType>
void StreamConnection<StreamType>::Close() {
  beast::error_code ignored;
  Lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  Lowest().socket().close(ignored);
}

template class StreamConnection<beast::tcp_stream>;
template class StreamConnection<SslStream>;

}  // namespace flowkeeper
