// One HTTP answer of the service: status, body and the head that goes before it.
#pragma once

#include <boost/beast/http/status.hpp>
#include <string>
#include <string_view>

#include "service/http/page.h"
#include "service/http/route_table.h"

namespace flowkeeper {

struct Answer {
  boost::beast::http::status Status = boost::beast::http::status::ok;
  std::string_view ContentType = Page::kHtml;  // a literal
  std::string_view HeaderLines;                // a literal: header lines, each ended by CR LF
  Page Body;
  bool Deflated = false;            // Body holds the "deflate" coding of the page
  bool VaryAcceptEncoding = false;  // the coding depended on "Accept-Encoding"
};

// The answer to a GET, HEAD or POST of `target` (the raw request target):
// the page that `routes` gives for it with its status, or status 500 with
// the error's message as the body when building the page failed; then
// compressed when it is a compression candidate whose "Accept-Encoding"
// accepts deflate (through the page's DeflatedForm or DeflateCache when it
// has one). Throws only when the compression itself fails.
Answer MakeAnswer(std::string_view target, std::string_view accept_encoding,
                  const RouteTable& routes);

// 503 with "Retry-After" and {"error":reason}: too many expensive queries at once.
Answer BusyAnswer();

// An answer that the server gives without a page (malformed requests,
// unknown methods): `status` with `text` as the body, never compressed.
Answer PlainAnswer(boost::beast::http::status status, std::string_view text);

// The status line and headers of `answer`: its Content-Type, the
// Content-Length of the body as sent, "Connection" keep-alive or close,
// "Content-Encoding" and "Vary" when they apply and the answer's own header
// lines; ends with the empty line.
std::string AnswerHead(const Answer& answer, bool keep_alive);

}  // namespace flowkeeper
