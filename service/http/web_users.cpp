// The users who may log in to the pages, with their password hashes, checked through the system's libcrypt.
#include "service/http/web_users.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <memory>
#include <stdexcept>

#include "common/fields.h"
#include "common/text.h"

namespace flowkeeper {

namespace {

bool KnownKind(std::string_view hash) {
  return hash.starts_with("$2b$") || hash.starts_with("$2a$") || hash.starts_with("$2y$") ||
         hash.starts_with("$y$");
}

// `password` hashed with the salt and cost of `hash` (the whole hash as
// crypt(3) writes it); empty when libcrypt cannot use `hash`.
std::string Hashed(std::string_view password, const std::string& hash) {
  // crypt_data is large (about 32 KiB): on the heap, zeroed as libcrypt asks.
  auto data = std::make_unique<crypt_data>();
  const std::string phrase(password);
  const char* out = crypt_rn(phrase.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
  std::string result = out == nullptr || out[0] == '*' ? std::string() : std::string(out);
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return result;
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

WebUsers WebUsers::Parse(std::string_view text) {
  WebUsers users;
  const int count = common::CountFields(text, ',');
  for (int i = 0; i < count; ++i) {
    const std::string_view item = common::TrimBlanks(common::ExtractField(text, ',', i));
    const std::size_t colon = item.find(':');
    if (item.empty() || colon == 0 || colon == std::string_view::npos || colon + 1 == item.size()) {
      throw std::invalid_argument("\"" + std::string(item) + "\" is not NAME:HASH");
    }
    const std::string name(item.substr(0, colon));
    const std::string hash(item.substr(colon + 1));
    if (!KnownKind(hash)) {
      throw std::invalid_argument("the hash of " + name +
                                  " is neither bcrypt ($2b$) nor yescrypt ($y$); make one with "
                                  "mkpasswd -m yescrypt or mkpasswd -m bcrypt");
    }
    // A well-formed hash reproduces itself from its own salt and cost.
    if (Hashed("", hash).size() != hash.size()) {
      throw std::invalid_argument("the hash of " + name + " is malformed (cut short or mistyped?)");
    }
    if (!users.Hashes.emplace(name, hash).second) throw std::invalid_argument("the user " + name + " is given twice");
    if (users.Decoy.empty()) users.Decoy = hash;
  }
  return users;
}

bool WebUsers::Verify(std::string_view name, std::string_view password) const {
  const auto found = Hashes.find(name);
  const std::string& hash = found != Hashes.end() ? found->second : Decoy;
  const bool matches = SameText(Hashed(password, hash), hash);
  return matches && found != Hashes.end();
}

}  // namespace flowkeeper
