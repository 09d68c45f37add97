// Compression of a whole answer body in the HTTP "deflate" content coding.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace flowkeeper {

// The pieces of `source`, in order, compressed as one zlib stream (RFC 1950
// wrapper around deflate data, which is what HTTP calls "deflate"), with
// compression level 9, memLevel 8 and a 32 KiB window. The whole result is
// built in memory, so its size is the exact Content-Length.
// Throws std::runtime_error with zlib's reason when compression fails.
// Thread-safe: every call has its own zlib stream.
std::string CompressStream(std::span<const std::string_view> source);

}  // namespace flowkeeper
