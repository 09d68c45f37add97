// One HTTP answer of the service: status, body and the head that goes before it.
#include "service/http/answer.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "service/http/accept_encoding.h"
#include "service/http/compress_stream.h"
#include "service/http/json_page.h"

namespace flowkeeper {
namespace {

using boost::beast::http::status;

Answer PageAnswer(std::string_view target, const RouteTable& routes) {
  try {
    Page page = HandleCommandGet(target, routes);
    return Answer{.Status = page.Status, .ContentType = page.ContentType,
                  .HeaderLines = page.HeaderLines, .Body = std::move(page)};
  } catch (const std::exception& error) {
    return PlainAnswer(status::internal_server_error, error.what());
  } catch (...) {
    return PlainAnswer(status::internal_server_error, "Unknown error while building the page");
  }
}

// The deflate coding of `plain`: joined from its pieces, taken from its cache or compressed now.
Page DeflatedBody(const Page& plain) {
  if (plain.DeflatedForm) return plain.DeflatedForm();
  const auto compress = [&plain] { return CompressStream(plain.Pieces()); };
  Page compressed;
  if (plain.DeflateCache) {
    compressed.AddShared(plain.DeflateCache->Get(compress));
  } else {
    compressed.AddOwned(compress());
  }
  return compressed;
}

}  // namespace

Answer MakeAnswer(std::string_view target, std::string_view accept_encoding,
                  const RouteTable& routes) {
  Answer answer = PageAnswer(target, routes);
  if (!IsDeflateCandidate(answer.Body.Size(), accept_encoding)) return answer;
  answer.VaryAcceptEncoding = true;
  if (AcceptsDeflate(accept_encoding)) {
    answer.Body = DeflatedBody(answer.Body);
    answer.Deflated = true;
  }
  return answer;
}

Answer BusyAnswer() {
  Answer answer;
  answer.Status = status::service_unavailable;
  answer.ContentType = kJsonType;
  answer.HeaderLines = "Retry-After: 2\r\n";
  answer.Body.AddOwned(ErrorJson("the service is answering other large queries; ask again in 2 seconds"));
  return answer;
}

Answer PlainAnswer(status code, std::string_view text) {
  Answer answer;
  answer.Status = code;
  answer.Body.AddOwned(std::string(text));
  return answer;
}

std::string AnswerHead(const Answer& answer, bool keep_alive) {
  const auto reason = boost::beast::http::obsolete_reason(answer.Status);
  std::string head;
  head.reserve(192);
  head.append("HTTP/1.1 ").append(std::to_string(static_cast<unsigned>(answer.Status)));
  head.append(" ").append(reason.data(), reason.size()).append("\r\n");
  head.append("Content-Type: ").append(answer.ContentType).append("\r\n");
  head.append("Content-Length: ").append(std::to_string(answer.Body.Size())).append("\r\n");
  if (answer.Deflated) head.append("Content-Encoding: deflate\r\n");
  if (answer.VaryAcceptEncoding) head.append("Vary: Accept-Encoding\r\n");
  head.append(keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n");
  head.append(answer.HeaderLines);
  head.append("\r\n");
  return head;
}

}  // namespace flowkeeper
