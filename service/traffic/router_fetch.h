// Reading the router's accounting page over HTTP: the narrow interface and its libcurl implementation.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace flowkeeper {

// One GET of the accounting URL. Implementations keep their connection
// between calls as they see fit. Called by one thread at a time (the poll).
class RouterFetch {
 public:
  virtual ~RouterFetch() = default;
  // The whole body on success; throws std::runtime_error carrying the message
  // Poll must report ("http response code: 401, unauthorized", or curl's own
  // error text) on failure.
  virtual std::string Get(const std::string& url, const std::string& user, const std::string& password) = 0;
};

// The libcurl client. One easy handle is made by the first Get that finds
// none (connect limit 750 ms, whole-exchange limit 5000 ms, HTTP/1.1, Basic
// credentials always sent, redirects not followed, no proxy) and kept, with
// its open connection, for the next Get; it is discarded after a failed Get
// and after an answer whose Connection or Proxy-Connection header says close.
// Any answer other than 2xx is a failure: 401 as "http response code: 401,
// unauthorized", other statuses of 400 and above and transport failures with
// curl's own error text, and 1xx/3xx as "http response code: N, ..." since
// redirects are not followed. A body larger than kBodyLimit, or one that
// cannot be stored, ends the transfer at once and fails with a sentence
// saying so. Not thread-safe: one Get at a time.
class CurlRouterFetch final : public RouterFetch {
 public:
  static constexpr long kConnectTimeoutMs = 750;
  static constexpr long kTotalTimeoutMs = 5000;
  // A router's accounting table holds some thousands of rows of about 40
  // bytes (60 000 hosts make 3.4 MB): anything near this size is not one.
  static constexpr std::size_t kBodyLimit = std::size_t{32} << 20;

  CurlRouterFetch();
  std::string Get(const std::string& url, const std::string& user, const std::string& password) override;

  // True while an easy handle is kept for the next Get.
  bool HandleKept() const { return Handle != nullptr; }
  // Connections opened by all Gets so far (a kept connection is not counted again).
  long ConnectionsOpened() const { return Connections; }

 private:
  struct HandleDeleter {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, HandleDeleter> Handle;  // CURL*, absent or kept
  long Connections = 0;
};

// The client the monitor uses unless told otherwise: a CurlRouterFetch.
std::unique_ptr<RouterFetch> MakeCurlRouterFetch();

}  // namespace flowkeeper
