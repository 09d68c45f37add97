// HTTP Basic logins: checked against the users' hashes off the connections' threads, remembered, slowed after failures.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/http/login_cache.h"
#include "service/http/login_throttle.h"
#include "service/http/web_users.h"

namespace flowkeeper {

// The user and password of a "Basic" Authorization header; nothing when it is another scheme or malformed.
struct BasicCredentials {
  std::string User;
  std::string Password;
};
std::optional<BasicCredentials> ParseBasic(std::string_view authorization);

// Decides whether a request may see a page. Public paths and headers
// verified within LoginCache::kKeep pass at once; any other header is
// verified by Verify: after the client's turn (LoginThrottle), hashed on one
// of two threads of its own, so at most two hashes run at once and never on
// a connection's thread. At most kMostWaiting verifications wait or run at
// once; more are answered Busy.
// Thread safety: every method may be called from any thread; Stop and the
// destructor wait for the hashing threads.
class WebLogin {
 public:
  enum class Verdict { Granted, Refused, Busy };
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMostWaiting = 64;

  WebLogin(std::shared_ptr<const WebUsers> users, std::vector<std::string> public_paths);
  ~WebLogin();  // as Stop
  WebLogin(const WebLogin&) = delete;
  WebLogin& operator=(const WebLogin&) = delete;

  bool Public(std::string_view path) const;
  bool Remembered(std::string_view authorization) const;
  // Verifies `authorization` from `client` and calls `done` once with the
  // verdict, on a thread of the login's own; after Stop, never.
  void Verify(std::string authorization, boost::asio::ip::address client, std::function<void(Verdict)> done);
  // Drops the verifications not yet done and joins the threads.
  void Stop();

 private:
  void Check(const std::string& authorization, const boost::asio::ip::address& client,
             const std::function<void(Verdict)>& done);

  const std::shared_ptr<const WebUsers> Users;
  const std::vector<std::string> PublicPaths;
  LoginCache Cache;
  LoginThrottle Throttle;
  std::atomic<std::size_t> Waiting{0};
  boost::asio::thread_pool Pool{2};
};

}  // namespace flowkeeper
