// Request routing and HTTP Basic checking of the simulated router.
#include "tools/routersim/site.h"

#include <cctype>
#include <cstdint>
#include <string>

namespace flowkeeper::routersim {
namespace {

// Decodes standard base64 with '=' padding; false on any other character or a bad length.
bool DecodeBase64(std::string_view text, std::string& out) {
  if (text.size() % 4 != 0) return false;
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (padding == 1 && text[i + 2] == '=') return false;
    std::uint32_t group = 0;
    for (int j = 0; j < 4; ++j) {
      const int v = j >= 4 - padding ? 0 : value(text[i + static_cast<std::size_t>(j)]);
      if (v < 0) return false;
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    for (int j = 0; j < 3 - padding; ++j) out += static_cast<char>(group >> (16 - 8 * j) & 0xFF);
  }
  return true;
}

}  // namespace

bool BasicCredentialsMatch(std::string_view authorization, std::string_view user, std::string_view password) {
  constexpr std::string_view kScheme = "basic ";
  if (authorization.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(authorization[i]))) != kScheme[i]) return false;
  }
  std::string_view encoded = authorization.substr(kScheme.size());
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  while (!encoded.empty() && encoded.back() == ' ') encoded.remove_suffix(1);
  std::string decoded;
  if (!DecodeBase64(encoded, decoded)) return false;
  const std::size_t colon = decoded.find(':');
  return colon != std::string::npos && std::string_view(decoded).substr(0, colon) == user &&
         std::string_view(decoded).substr(colon + 1) == password;
}

Answer Route(bool is_get, std::string_view target, std::string_view authorization, const Options& options) {
  if (options.FaultKind == Fault::kUnauthorized) return Answer::kUnauthorized;
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != kAccountingPath && path != kApiPath) return Answer::kNotFound;
  if (!is_get) return Answer::kMethodNotAllowed;
  if (path == kApiPath && !BasicCredentialsMatch(authorization, options.User, options.Password)) {
    return Answer::kUnauthorized;
  }
  return Answer::kRows;
}

}  // namespace flowkeeper::routersim
