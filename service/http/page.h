// An answer body assembled from pieces that share their texts instead of copying them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/status.hpp>

#include "common/once_text.h"

namespace flowkeeper {

// A body made of text pieces in order. A piece is either a literal with
// static lifetime, a text shared with its owner (a history snapshot), a
// piece of another shared page or a small text the page owns; the page keeps
// every owner alive, so its pieces stay valid as long as the page does, also
// after it was moved. Empty pieces are left out.
// Besides the body a page names its status, its content type, any further
// header lines it needs and, when its body is made from shared data or is
// fixed, a cache for the body's deflated form or a maker that joins it from
// pieces compressed once each.
// Not thread-safe; a page belongs to the connection that sends it.
class Page {
 public:
  static constexpr std::string_view kHtml = "text/html";

  boost::beast::http::status Status = boost::beast::http::status::ok;
  std::string_view ContentType = kHtml;  // REQUIRES: a literal
  // Holds (or receives) the deflated body; shared by every page with the
  // same body, so the body is compressed once. Null: compress per answer.
  std::shared_ptr<common::OnceText> DeflateCache;
  // Makes the deflated body from shared pieces; when set, DeflateCache is not used.
  std::function<Page()> DeflatedForm;
  // Header lines sent with the page, each ended by CR LF; REQUIRES: a literal.
  std::string_view HeaderLines;

  // REQUIRES: `text` lives for the whole run of the program (a literal).
  void AddLiteral(std::string_view text);
  void AddShared(std::shared_ptr<const std::string> text);
  void AddOwned(std::string text);
  // Appends the pieces of `page` (its body only).
  void AddPage(std::shared_ptr<const Page> page);

  // Total length of the body in bytes.
  std::size_t Size() const { return SizeValue; }
  const std::vector<std::string_view>& Pieces() const { return PieceList; }
  // The pieces joined into one text (for compression and tests).
  std::string ToString() const;

 private:
  std::vector<std::string_view> PieceList;
  std::vector<std::shared_ptr<const void>> Owners;
  std::size_t SizeValue = 0;
};

}  // namespace flowkeeper
