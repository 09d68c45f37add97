// HTTP Basic logins: checked against the users' hashes off the connections' threads, remembered, slowed after failures.
#include "service/http/web_login.h"

#include <openssl/evp.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/text.h"

namespace flowkeeper {

namespace asio = boost::asio;

std::optional<BasicCredentials> ParseBasic(std::string_view authorization) {
  authorization = common::TrimBlanks(authorization);
  const std::size_t space = authorization.find(' ');
  if (space == std::string_view::npos || !common::EqualsIgnoreCase(authorization.substr(0, space), "Basic")) {
    return std::nullopt;
  }
  const std::string_view coded = common::TrimBlanks(authorization.substr(space + 1));
  if (coded.empty() || coded.size() % 4 != 0 || coded.size() > 4096) return std::nullopt;
  std::string plain(coded.size() / 4 * 3, '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(plain.data()),
                                   reinterpret_cast<const unsigned char*>(coded.data()), static_cast<int>(coded.size()));
  if (size < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as decoded zero bytes.
  const auto padding = static_cast<std::size_t>(std::count(coded.end() - 2, coded.end(), '='));
  plain.resize(static_cast<std::size_t>(size) - padding);
  const std::size_t colon = plain.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{plain.substr(0, colon), plain.substr(colon + 1)};
}

WebLogin::WebLogin(std::shared_ptr<const WebUsers> users, std::vector<std::string> public_paths)
    : Users(std::move(users)), PublicPaths(std::move(public_paths)) {}

WebLogin::~WebLogin() { Stop(); }

bool WebLogin::Public(std::string_view path) const {
  return std::find(PublicPaths.begin(), PublicPaths.end(), path) != PublicPaths.end();
}

bool WebLogin::Remembered(std::string_view authorization) const {
  return Cache.Known(authorization, Clock::now());
}

void WebLogin::Verify(std::string authorization, asio::ip::address client, std::function<void(Verdict)> done) {
  if (Waiting.fetch_add(1) >= kMostWaiting) {
    Waiting.fetch_sub(1);
    return done(Verdict::Busy);
  }
  const std::optional<Clock::duration> wait = Throttle.Attempt(client, Clock::now());
  if (!wait) {
    Waiting.fetch_sub(1);
    return done(Verdict::Refused);
  }
  auto timer = std::make_shared<asio::steady_timer>(Pool, *wait);
  timer->async_wait([this, timer, authorization = std::move(authorization), client,
                     done = std::move(done)](boost::system::error_code error) {
    if (!error) Check(authorization, client, done);
    Waiting.fetch_sub(1);
  });
}

void WebLogin::Check(const std::string& authorization, const asio::ip::address& client,
                     const std::function<void(Verdict)>& done) {
  const std::optional<BasicCredentials> credentials = ParseBasic(authorization);
  if (credentials && Users->Verify(credentials->User, credentials->Password)) {
    Cache.Remember(authorization, Clock::now());
    Throttle.Succeeded(client);
    return done(Verdict::Granted);
  }
  Throttle.Failed(client, Clock::now());
  done(Verdict::Refused);
}

void WebLogin::Stop() {
  Pool.stop();
  Pool.join();
}

}  // namespace flowkeeper
