// Reading the router's accounting page with libcurl, one easy handle kept between polls.
#include "service/traffic/router_fetch.h"

#include <curl/curl.h>

#include "common/text.h"

#include <stdexcept>
#include <string_view>

#include "common/text.h"

namespace flowkeeper {
namespace {

// Why the body callback stopped a transfer.
enum class Refusal { kNone, kTooLarge, kNoMemory };

// What one exchange delivers: the body, whether the server asked to close,
// and whether the body callback stopped the transfer.
struct Exchange {
  std::string Body;
  bool CloseRequested = false;
  Refusal Stopped = Refusal::kNone;
};

// Room for the largest body at the first byte. A block this large is mapped
// apart from the heap: the body never moves while it grows, only the pages
// written to are memory in use, and all of it goes back to the system when
// the poll ends. Short of address space the body grows step by step instead.
void ReserveRoom(std::string& body) noexcept {
  try {
    body.reserve(CurlRouterFetch::kBodyLimit);
  } catch (...) {
  }
}

// No exception may cross libcurl's C code: the body callback reports a body
// that is too large or cannot be stored by returning 0, which ends the
// transfer with CURLE_WRITE_ERROR.
size_t OnBody(char* data, size_t size, size_t count, void* user) noexcept {
  Exchange& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (length > CurlRouterFetch::kBodyLimit - exchange.Body.size()) {
    exchange.Stopped = Refusal::kTooLarge;
    return 0;
  }
  try {
    if (exchange.Body.empty()) ReserveRoom(exchange.Body);
    exchange.Body.append(data, length);
    return length;
  } catch (...) {
    exchange.Stopped = Refusal::kNoMemory;
    return 0;
  }
}

std::string RefusalText(const Exchange& exchange) {
  if (exchange.Stopped == Refusal::kTooLarge) {
    return "The router's answer is larger than " + std::to_string(CurlRouterFetch::kBodyLimit >> 20) +
           " MiB, too large for an accounting table; it was not read to its end";
  }
  return "Not enough memory for the router's answer (" + std::to_string(exchange.Body.size()) +
         " bytes read)";
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) noexcept {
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
    Handle.reset();  // a fresh handle for the next poll, whatever state this one is in
    if (exchange.Stopped != Refusal::kNone) throw std::runtime_error(RefusalText(exchange));
    if (status == 401) throw std::runtime_error("http response code: 401, unauthorized");
    if (code != CURLE_OK) throw std::runtime_error(error[0] != '\0' ? error : curl_easy_strerror(code));
    throw std::runtime_error("http response code: " + std::to_string(status) + ", not a success (redirects are not followed)");
  }
  if (exchange.CloseRequested) Handle.reset();
  return std::move(exchange.Body);
}

std::unique_ptr<RouterFetch> MakeCurlRouterFetch() { return std::make_unique<CurlRouterFetch>(); }

}  // namespace flowkeeper
