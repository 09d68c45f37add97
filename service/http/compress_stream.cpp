// Compression of a whole answer body in the HTTP "deflate" content coding.
#include "service/http/compress_stream.h"

#include <zlib.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace flowkeeper {
namespace {

constexpr int kLevel = 9;
constexpr int kMemLevel = 8;
constexpr int kWindowBits = 15;  // positive: zlib wrapper, not raw deflate
constexpr std::size_t kChunkSize = 256 * 1024;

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

  // The output goes to chunks that are joined at the end: a buffer of the
  // worst-case size would be about as large as the input, and all of it
  // resident, while the result is a fraction of it.
  std::vector<std::string> chunks;
  const auto next_chunk = [&] {
    chunks.emplace_back(kChunkSize, '\0');
    stream.next_out = reinterpret_cast<Bytef*>(chunks.back().data());
    stream.avail_out = static_cast<uInt>(kChunkSize);
  };
  next_chunk();
  for (std::string_view piece : source) {
    // zlib never changes its input; the cast only satisfies its C interface.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    stream.avail_in = static_cast<uInt>(piece.size());
    while (stream.avail_in != 0) {
      if (stream.avail_out == 0) next_chunk();
      const int code = deflate(&stream, Z_NO_FLUSH);
      if (code != Z_OK && code != Z_BUF_ERROR) throw CompressionError(stream, code);
    }
  }
  int finish = Z_OK;
  while (finish == Z_OK || finish == Z_BUF_ERROR) {
    if (stream.avail_out == 0) next_chunk();
    finish = deflate(&stream, Z_FINISH);
    if (finish == Z_BUF_ERROR && stream.avail_out != 0) throw CompressionError(stream, finish);
  }
  if (finish != Z_STREAM_END) throw CompressionError(stream, finish);
  chunks.back().resize(kChunkSize - stream.avail_out);
  std::string destination;
  destination.reserve(stream.total_out);
  for (const std::string& chunk : chunks) destination.append(chunk);
  return destination;
}

}  // namespace flowkeeper
