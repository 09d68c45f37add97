// An answer body assembled from pieces that share their texts instead of copying them.
#include "service/http/page.h"

#include <utility>

namespace flowkeeper {

void Page::AddLiteral(std::string_view text) {
  if (text.empty()) return;
  PieceList.push_back(text);
  SizeValue += text.size();
}

void Page::AddShared(std::shared_ptr<const std::string> text) {
  if (!text || text->empty()) return;
  PieceList.emplace_back(*text);
  SizeValue += text->size();
  Owners.push_back(std::move(text));
}

void Page::AddOwned(std::string text) {
  AddShared(std::make_shared<const std::string>(std::move(text)));
}

void Page::AddPage(std::shared_ptr<const Page> page) {
  if (!page || page->Size() == 0) return;
  PieceList.insert(PieceList.end(), page->PieceList.begin(), page->PieceList.end());
  SizeValue += page->Size();
  Owners.push_back(std::move(page));
}

std::string Page::ToString() const {
  std::string joined;
  joined.reserve(SizeValue);
  for (std::string_view piece : PieceList) joined.append(piece);
  return joined;
}

}  // namespace flowkeeper
