// Authorization headers verified lately, kept under a per-process key so a logged-in client costs no hash per request.
#include "service/http/login_cache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace flowkeeper {

LoginCache::LoginCache() {
  if (RAND_bytes(Key.data(), static_cast<int>(Key.size())) != 1) {
    throw std::runtime_error("Cannot draw a random key for the logins (OpenSSL's random generator failed)");
  }
}

std::string LoginCache::Digest(std::string_view authorization) const {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), Key.data(), static_cast<int>(Key.size()),
       reinterpret_cast<const unsigned char*>(authorization.data()), authorization.size(), digest.data(), &size);
  return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

bool LoginCache::Known(std::string_view authorization, Clock::time_point now) const {
  const std::string digest = Digest(authorization);
  common::MutexLock lock(Lock);
  const auto found = Entries.find(digest);
  return found != Entries.end() && now - found->second < kKeep;
}

void LoginCache::Remember(std::string_view authorization, Clock::time_point now) {
  std::string digest = Digest(authorization);
  common::MutexLock lock(Lock);
  if (Entries.size() >= kMostEntries && !Entries.contains(digest)) MakeRoom(now);
  Entries[std::move(digest)] = now;
}

void LoginCache::MakeRoom(Clock::time_point now) {
  std::erase_if(Entries, [now](const auto& entry) { return now - entry.second >= kKeep; });
  if (Entries.size() < kMostEntries) return;
  Entries.erase(std::min_element(Entries.begin(), Entries.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; }));
}

}  // namespace flowkeeper
