// Compression of a whole answer body in the HTTP "deflate" content coding.
#include "service/http/compress_stream.h"

#include <zlib.h>

#include <memory>
#include <stdexcept>

namespace flowkeeper {
namespace {

constexpr int kLevel = 9;
constexpr int kMemLevel = 8;
constexpr int kWindowBits = 15;  // positive: zlib wrapper, not raw deflate

// Releases zlib's state of a stream that deflateInit2 set up.
struct DeflateEnd {
  void operator()(z_stream* stream) const { deflateEnd(stream); }
};

std::runtime_error CompressionError(const z_stream& stream, int code) {
  const char* reason = stream.msg != nullptr ? stream.msg : zError(code);
  return std::runtime_error(std::string("Cannot compress the answer: ") + reason);
}

}  // namespace

std::string CompressStream(std::span<const std::string_view> source) {
  z_stream stream{};
  const int init =
      deflateInit2(&stream, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
  if (init != Z_OK) throw CompressionError(stream, init);
  const std::unique_ptr<z_stream, DeflateEnd> guard(&stream);

  uLong total = 0;
  for (std::string_view piece : source) total += piece.size();
  // deflateBound is an upper limit for one deflate run that ends in
  // Z_FINISH, so the output never has to grow.
  std::string destination(deflateBound(&stream, total), '\0');
  stream.next_out = reinterpret_cast<Bytef*>(destination.data());
  stream.avail_out = static_cast<uInt>(destination.size());

  for (std::string_view piece : source) {
    // zlib never changes its input; the cast only satisfies its C interface.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    stream.avail_in = static_cast<uInt>(piece.size());
    const int code = deflate(&stream, Z_NO_FLUSH);
    if (code != Z_OK && code != Z_BUF_ERROR) throw CompressionError(stream, code);
    if (stream.avail_in != 0) throw CompressionError(stream, Z_BUF_ERROR);
  }
  const int finish = deflate(&stream, Z_FINISH);
  if (finish != Z_STREAM_END) throw CompressionError(stream, finish == Z_OK ? Z_BUF_ERROR : finish);
  destination.resize(stream.total_out);
  return destination;
}

}  // namespace flowkeeper
