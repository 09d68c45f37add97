// Compression of answer bodies in the HTTP "deflate" content coding.
#include "service/http/compress_stream.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace flowkeeper {
namespace {

constexpr int kLevel = 9;
constexpr int kMemLevel = 8;
constexpr int kWindowBits = 15;  // zlib wrapper; negated: raw deflate data
constexpr std::size_t kWindowSize = std::size_t{1} << kWindowBits;
constexpr std::size_t kChunkSize = 256 * 1024;
// CMF (deflate, 32 KiB window) and FLG (level 9, no dictionary, check bits).
constexpr std::string_view kZlibHeader = "\x78\xda";
// A final fixed-Huffman block holding nothing but its end code.
constexpr std::string_view kEmptyFinalBlock{"\x03\x00", 2};

std::runtime_error CompressionError(const z_stream& stream, int code) {
  const char* reason = stream.msg != nullptr ? stream.msg : zError(code);
  return std::runtime_error(std::string("Cannot compress the answer: ") + reason);
}

// A zlib deflate stream set up with the service's settings; it holds
// pointers to itself, so it stays where it was made.
class Deflater {
 public:
  explicit Deflater(int window_bits) {
    const int init = deflateInit2(&Stream, kLevel, Z_DEFLATED, window_bits, kMemLevel, Z_DEFAULT_STRATEGY);
    if (init != Z_OK) throw CompressionError(Stream, init);
  }
  ~Deflater() { deflateEnd(&Stream); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Lets the data refer back into the last 32 KiB of the `texts`, as if they had been compressed before.
  void Prime(std::span<const std::string_view> texts) {
    std::string window;
    for (auto text = texts.rbegin(); text != texts.rend() && window.size() < kWindowSize; ++text) {
      const std::size_t take = std::min(text->size(), kWindowSize - window.size());
      window.insert(0, text->substr(text->size() - take));
    }
    if (window.empty()) return;
    const int code = deflateSetDictionary(&Stream, reinterpret_cast<const Bytef*>(window.data()),
                                          static_cast<uInt>(window.size()));
    if (code != Z_OK) throw CompressionError(Stream, code);
  }

  // The compressed form of `source`, ended by `flush`: Z_FINISH closes the
  // stream, Z_SYNC_FLUSH stops on a byte boundary without a final block.
  std::string Compress(std::span<const std::string_view> source, int flush) {
    // The output goes to chunks that are joined at the end: a buffer of the
    // worst-case size would be about as large as the input, and all of it
    // resident, while the result is a fraction of it.
    std::vector<std::string> chunks;
    const auto next_chunk = [&] {
      chunks.emplace_back(kChunkSize, '\0');
      Stream.next_out = reinterpret_cast<Bytef*>(chunks.back().data());
      Stream.avail_out = static_cast<uInt>(kChunkSize);
    };
    next_chunk();
    for (std::string_view piece : source) {
      // zlib never changes its input; the cast only satisfies its C interface.
      Stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
      Stream.avail_in = static_cast<uInt>(piece.size());
      while (Stream.avail_in != 0) {
        if (Stream.avail_out == 0) next_chunk();
        const int code = deflate(&Stream, Z_NO_FLUSH);
        if (code != Z_OK && code != Z_BUF_ERROR) throw CompressionError(Stream, code);
      }
    }
    // Done when the stream ended or, for a flush, when output space was left over.
    for (;;) {
      if (Stream.avail_out == 0) next_chunk();
      const int code = deflate(&Stream, flush);
      if (code == Z_STREAM_END || (flush != Z_FINISH && code == Z_OK && Stream.avail_out != 0)) break;
      if (code != Z_OK) throw CompressionError(Stream, code);
    }
    chunks.back().resize(kChunkSize - Stream.avail_out);
    std::string joined;
    joined.reserve((chunks.size() - 1) * kChunkSize + chunks.back().size());
    for (const std::string& chunk : chunks) joined.append(chunk);
    return joined;
  }

 private:
  z_stream Stream{};
};

}  // namespace

std::string CompressStream(std::span<const std::string_view> source) {
  return Deflater(kWindowBits).Compress(source, Z_FINISH);
}

DeflatedPiece DeflatePiece(std::span<const std::string_view> source, std::span<const std::string_view> preceding) {
  Deflater deflater(-kWindowBits);
  deflater.Prime(preceding);
  DeflatedPiece piece;
  piece.Data = deflater.Compress(source, Z_SYNC_FLUSH);
  uLong adler = adler32(0, nullptr, 0);
  for (std::string_view text : source) {
    adler = adler32_z(adler, reinterpret_cast<const Bytef*>(text.data()), text.size());
    piece.PlainSize += text.size();
  }
  piece.Adler = static_cast<std::uint32_t>(adler);
  return piece;
}

Page JoinDeflated(std::span<const std::shared_ptr<const DeflatedPiece>> pieces) {
  Page page;
  page.AddLiteral(kZlibHeader);
  uLong adler = adler32(0, nullptr, 0);
  for (const auto& piece : pieces) {
    // Shares the piece's data, keeping the piece alive.
    page.AddShared(std::shared_ptr<const std::string>(piece, &piece->Data));
    adler = adler32_combine(adler, piece->Adler, static_cast<z_off_t>(piece->PlainSize));
  }
  std::string end(kEmptyFinalBlock);
  for (int shift = 24; shift >= 0; shift -= 8) end.push_back(static_cast<char>((adler >> shift) & 0xff));
  page.AddOwned(std::move(end));
  return page;
}

}  // namespace flowkeeper
