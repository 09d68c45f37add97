// The service's TLS certificate and key: read from PEM files, checked, and read again on request.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <memory>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace flowkeeper {

// A TLS server context (TLS 1.2 and 1.3, no renegotiation) made from a PEM
// certificate chain and its private key. Reload reads the files again into a
// new context; connections keep the context they began with, so none is
// dropped. Thread safety: Current and Reload may be called from any thread;
// Lock guards Context.
class TlsFiles {
 public:
  // Throws std::runtime_error with the reason when a file cannot be read, the
  // key may be read by others than its owner and group, or the key does not
  // belong to the certificate.
  TlsFiles(std::filesystem::path certificate, std::filesystem::path key);

  std::shared_ptr<boost::asio::ssl::context> Current() const EXCLUDES(Lock);
  // Reads the files again; on failure throws as the constructor does and
  // keeps the context in use.
  void Reload() EXCLUDES(Lock);

  const std::filesystem::path& Certificate() const { return CertificateFile; }

 private:
  std::shared_ptr<boost::asio::ssl::context> Load() const;

  const std::filesystem::path CertificateFile;
  const std::filesystem::path KeyFile;
  mutable common::Mutex Lock;
  std::shared_ptr<boost::asio::ssl::context> Context GUARDED_BY(Lock);
};

}  // namespace flowkeeper
