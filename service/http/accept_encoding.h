// Whether an answer goes out in the "deflate" content coding.
#pragma once

#include <cstddef>
#include <string_view>

namespace flowkeeper {

// Bodies longer than this many bytes are compression candidates.
constexpr std::size_t kDeflateThreshold = 1024;

// True when an answer with a body of `body_size` bytes is a compression
// candidate: the request's "Accept-Encoding" is not empty and the body is
// longer than kDeflateThreshold. Candidate answers carry "Vary: Accept-Encoding".
bool IsDeflateCandidate(std::size_t body_size, std::string_view accept_encoding);

// True when the "Accept-Encoding" value, read as a comma-separated list of
// codings with optional ";q=" weights (names in any letter case), accepts
// "deflate": it is listed with a weight above 0, or it is not listed and "*"
// is, with a weight above 0 (RFC 9110, 12.5.3). A weight that is not a valid
// number counts as 1, as if none were given.
bool AcceptsDeflate(std::string_view accept_encoding);

}  // namespace flowkeeper
