// Compression of answer bodies in the HTTP "deflate" content coding: whole bodies, and bodies joined from
// pieces that are compressed once each and shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "service/http/page.h"

namespace flowkeeper {

// The pieces of `source`, in order, compressed as one zlib stream (RFC 1950
// wrapper around deflate data, which is what HTTP calls "deflate"), with
// compression level 9, memLevel 8 and a 32 KiB window. The whole result is
// built in memory, so its size is the exact Content-Length.
// Throws std::runtime_error with zlib's reason when compression fails.
// Thread-safe: every call has its own zlib stream.
std::string CompressStream(std::span<const std::string_view> source);

// Compressed data that joins with other pieces into one zlib stream: raw
// deflate blocks, none of them final, ending on a byte boundary; with the
// Adler-32 and the length of the plain text it stands for.
struct DeflatedPiece {
  std::string Data;
  std::uint32_t Adler = 1;  // of the empty text
  std::size_t PlainSize = 0;
};

// The texts of `source`, in order, compressed as one piece with the settings
// of CompressStream. `preceding` holds the texts that come right before
// `source` in every body the piece is joined into; the compressor refers back
// into their last 32 KiB, so a piece after a similar text comes out smaller.
// Empty: the piece may start any body.
// Throws std::runtime_error with zlib's reason when compression fails.
DeflatedPiece DeflatePiece(std::span<const std::string_view> source,
                           std::span<const std::string_view> preceding = {});

// The zlib stream of the pieces' plain texts in order, as a body that shares
// the pieces' data: the zlib header, the pieces, an empty final block and
// the Adler-32 of the whole plain text.
Page JoinDeflated(std::span<const std::shared_ptr<const DeflatedPiece>> pieces);

}  // namespace flowkeeper
