// Failed logins slow down the next attempts from the same address, never anyone else's.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace flowkeeper {

// Per client (an IPv4 address, or the /64 network of an IPv6 address, which
// one user's devices share), the failed logins in a row. After n failures
// each next attempt from there waits Delay(n) after the previous one began:
// 0.5 s, 1 s, 2 s, ... up to kLongestDelay. Attempts are given their turns
// in order, so parallel connections gain nothing; an attempt whose turn is
// more than kLongestWait away is refused without a hash. A right password
// clears the record; a record untouched for kForget is dropped; at most
// kMostClients records, the least recently used one making room.
// Thread safety: every method may be called from any thread; Lock guards Clients.
class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstDelay{500};
  static constexpr std::chrono::milliseconds kLongestDelay{10000};
  static constexpr std::chrono::milliseconds kLongestWait{30000};
  static constexpr std::chrono::minutes kForget{15};
  static constexpr std::size_t kMostClients = 16384;

  static Clock::duration Delay(int failures);

  // How long the attempt starting now from `client` waits before its
  // password is checked; nothing when it is refused at once.
  std::optional<Clock::duration> Attempt(const boost::asio::ip::address& client, Clock::time_point now)
      EXCLUDES(Lock);
  void Failed(const boost::asio::ip::address& client, Clock::time_point now) EXCLUDES(Lock);
  void Succeeded(const boost::asio::ip::address& client) EXCLUDES(Lock);

 private:
  struct Record {
    int Failures = 0;
    Clock::time_point NextTurn{};  // the earliest start of the next attempt
    Clock::time_point Used{};
  };
  // The key of a client's record: its IPv4 address, or its IPv6 /64.
  static std::string KeyOf(const boost::asio::ip::address& client);
  Record& Find(const std::string& key, Clock::time_point now) REQUIRES(Lock);

  common::Mutex Lock;
  std::unordered_map<std::string, Record> Clients GUARDED_BY(Lock);
};

}  // namespace flowkeeper
