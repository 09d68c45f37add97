// Failed logins slow down the next attempts from the same address, never anyone else's.
#include "service/http/login_throttle.h"

#include "service/http/network_prefix.h"

#include <algorithm>

namespace flowkeeper {

LoginThrottle::Clock::duration LoginThrottle::Delay(int failures) {
  if (failures <= 0) return Clock::duration::zero();
  Clock::duration delay = kFirstDelay;
  for (int i = 1; i < failures && delay < kLongestDelay; ++i) delay *= 2;
  return std::min<Clock::duration>(delay, kLongestDelay);
}

std::string LoginThrottle::KeyOf(const boost::asio::ip::address& client) {
  return NetworkPrefix::Around(client, 32, 64).Text();
}

LoginThrottle::Record& LoginThrottle::Find(const std::string& key, Clock::time_point now) {
  auto found = Clients.find(key);
  if (found != Clients.end() && now - found->second.Used >= kForget) found->second = Record{};
  if (found == Clients.end()) {
    if (Clients.size() >= kMostClients) {
      std::erase_if(Clients, [now](const auto& entry) { return now - entry.second.Used >= kForget; });
    }
    if (Clients.size() >= kMostClients) {
      Clients.erase(std::min_element(Clients.begin(), Clients.end(), [](const auto& a, const auto& b) {
        return a.second.Used < b.second.Used;
      }));
    }
    found = Clients.emplace(key, Record{}).first;
  }
  found->second.Used = now;
  return found->second;
}

std::optional<LoginThrottle::Clock::duration> LoginThrottle::Attempt(const boost::asio::ip::address& client,
                                                                     Clock::time_point now) {
  common::MutexLock lock(Lock);
  Record& record = Find(KeyOf(client), now);
  if (record.Failures == 0) return Clock::duration::zero();
  const Clock::time_point turn = std::max(now, record.NextTurn);
  if (turn - now > kLongestWait) return std::nullopt;
  record.NextTurn = turn + Delay(record.Failures);
  return turn - now;
}

void LoginThrottle::Failed(const boost::asio::ip::address& client, Clock::time_point now) {
  common::MutexLock lock(Lock);
  Record& record = Find(KeyOf(client), now);
  if (record.Failures < 1000) ++record.Failures;
  record.NextTurn = std::max(record.NextTurn, now + Delay(record.Failures));
}

void LoginThrottle::Succeeded(const boost::asio::ip::address& client) {
  common::MutexLock lock(Lock);
  Clients.erase(KeyOf(client));
}

}  // namespace flowkeeper
