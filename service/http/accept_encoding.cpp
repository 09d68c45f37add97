// Whether an answer goes out in the "deflate" content coding.
#include "service/http/accept_encoding.h"

#include "common/text.h"

namespace flowkeeper {
namespace {

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The part of `text` before `separator`; `text` keeps what follows it.
std::string_view TakeUntil(std::string_view& text, char separator) {
  const std::size_t at = text.find(separator);
  const std::string_view part = text.substr(0, at);
  text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
  return part;
}

// A weight of exactly zero: "0", "0." or "0." followed by zeros.
bool IsZeroWeight(std::string_view value) {
  if (value.empty() || value.front() != '0') return false;
  value.remove_prefix(1);
  if (value.empty()) return true;
  if (value.front() != '.') return false;
  return value.find_first_not_of('0', 1) == std::string_view::npos;
}

// Whether the parameters after a coding ("q=0.5;x=y") leave it acceptable.
bool Accepted(std::string_view parameters) {
  while (!parameters.empty()) {
    std::string_view parameter = TakeUntil(parameters, ';');
    const std::string_view name = Trim(TakeUntil(parameter, '='));
    if (common::EqualsIgnoreCase(name, "q")) return !IsZeroWeight(Trim(parameter));
  }
  return true;
}

}  // namespace

bool IsDeflateCandidate(std::size_t body_size, std::string_view accept_encoding) {
  return !accept_encoding.empty() && body_size > kDeflateThreshold;
}

bool AcceptsDeflate(std::string_view accept_encoding) {
  bool any_accepted = false;
  while (!accept_encoding.empty()) {
    std::string_view element = TakeUntil(accept_encoding, ',');
    const std::string_view coding = Trim(TakeUntil(element, ';'));
    if (common::EqualsIgnoreCase(coding, "deflate")) return Accepted(element);
    if (coding == "*") any_accepted = Accepted(element);
  }
  return any_accepted;
}

}  // namespace flowkeeper
