// Authorization headers verified lately, kept under a per-process key so a logged-in client costs no hash per request.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace flowkeeper {

// Holds, for at most kKeep after it was verified, the HMAC-SHA256 of each
// Authorization header whose password was right, under a random key made
// for this process: neither the password nor anything that could be tried
// against it offline is kept. At most kMostEntries headers; a full cache
// forgets the expired ones, then the oldest.
// Thread safety: every method may be called from any thread; Lock guards Entries.
class LoginCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kKeep{5};
  static constexpr std::size_t kMostEntries = 4096;

  LoginCache();  // draws the key; throws std::runtime_error when no random bytes can be had

  // Whether `authorization` was verified less than kKeep before `now`.
  bool Known(std::string_view authorization, Clock::time_point now) const EXCLUDES(Lock);
  // `authorization` has just been verified.
  void Remember(std::string_view authorization, Clock::time_point now) EXCLUDES(Lock);

 private:
  std::string Digest(std::string_view authorization) const;
  void MakeRoom(Clock::time_point now) REQUIRES(Lock);

  std::array<unsigned char, 32> Key{};
  mutable common::Mutex Lock;
  std::unordered_map<std::string, Clock::time_point> Entries GUARDED_BY(Lock);  // digest -> verified at
};

}  // namespace flowkeeper
