// Reading the router's accounting page with libcurl, one easy handle kept between polls.
#include "service/traffic/router_fetch.h"

#include <curl/curl.h>

#include "common/text.h"

#include <stdexcept>
#include <string_view>

namespace flowkeeper {
namespace {

// What one exchange delivers: the body, and whether the server asked to close.
struct Exchange {
  std::string Body;
  bool CloseRequested = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Exchange*>(user)->Body.append(data, size * count);
  return size * count;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  Exchange& exchange = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    exchange.CloseRequested = false;  // a new status line starts a new header block
    return line.size();
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  const std::string_view name = common::TrimBlanks(line.substr(0, colon));
  if ((common::EqualsIgnoreCase(name, "Connection") || common::EqualsIgnoreCase(name, "Proxy-Connection")) &&
      common::EqualsIgnoreCase(common::TrimBlanks(line.substr(colon + 1)), "close")) {
    exchange.CloseRequested = true;
  }
  return line.size();
}

void* MakeHandle() {
  static const CURLcode kGlobalInit = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (kGlobalInit != CURLE_OK) throw std::runtime_error(curl_easy_strerror(kGlobalInit));
  CURL* curl = curl_easy_init();
  if (curl == nullptr) throw std::runtime_error("Cannot create an HTTP client: libcurl could not initialise");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, CurlRouterFetch::kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, CurlRouterFetch::kTotalTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // the router is reached directly, whatever the environment says
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  return curl;
}

}  // namespace

void CurlRouterFetch::HandleDeleter::operator()(void* handle) const { curl_easy_cleanup(handle); }

CurlRouterFetch::CurlRouterFetch() = default;

std::string CurlRouterFetch::Get(const std::string& url, const std::string& user, const std::string& password) {
  if (!Handle) Handle.reset(MakeHandle());
  CURL* curl = Handle.get();
  Exchange exchange;
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  long status = 0;
  long connects = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
  Connections += connects;

  if (code != CURLE_OK || status < 200 || status > 299) {
    Handle.reset();
    if (status == 401) throw std::runtime_error("http response code: 401, unauthorized");
    if (code != CURLE_OK) throw std::runtime_error(error[0] != '\0' ? error : curl_easy_strerror(code));
    throw std::runtime_error("http response code: " + std::to_string(status) + ", not a success (redirects are not followed)");
  }
  if (exchange.CloseRequested) Handle.reset();
  return std::move(exchange.Body);
}

std::unique_ptr<RouterFetch> MakeCurlRouterFetch() { return std::make_unique<CurlRouterFetch>(); }

}  // namespace flowkeeper
