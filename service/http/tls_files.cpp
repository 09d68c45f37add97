// The service's TLS certificate and key: read from PEM files, checked, and read again on request.
#include "service/http/tls_files.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace flowkeeper {

namespace ssl = boost::asio::ssl;

namespace {

// The reason of OpenSSL's first error, in its own words.
std::string OpenSslReason(unsigned long code) {
  const char* reason = code == 0 ? nullptr : ERR_reason_error_string(code);
  return reason != nullptr ? reason : "unknown reason";
}

void CheckReadable(const std::filesystem::path& file, const char* what) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) {
    throw std::runtime_error(std::string("Cannot read the TLS ") + what + " " + file.string() + ": " +
                             std::strerror(errno));
  }
}

}  // namespace

TlsFiles::TlsFiles(std::filesystem::path certificate, std::filesystem::path key)
    : CertificateFile(std::move(certificate)), KeyFile(std::move(key)), Context(Load()) {}

std::shared_ptr<ssl::context> TlsFiles::Load() const {
  CheckReadable(CertificateFile, "certificate");
  CheckReadable(KeyFile, "key");
  struct stat key_status {};
  if (::stat(KeyFile.c_str(), &key_status) == 0 && (key_status.st_mode & (S_IROTH | S_IWOTH)) != 0) {
    throw std::runtime_error("The TLS key " + KeyFile.string() +
                             " may be read by every user of this machine: make it the owner's (and the service "
                             "group's) alone, for example chmod 640");
  }
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(native, CertificateFile.c_str()) != 1) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    throw std::runtime_error("Cannot use the TLS certificate " + CertificateFile.string() + ": " + OpenSslReason(code));
  }
  const bool key_used = SSL_CTX_use_PrivateKey_file(native, KeyFile.c_str(), SSL_FILETYPE_PEM) == 1;
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if ((key_used && SSL_CTX_check_private_key(native) != 1) ||
      (!key_used && ERR_GET_REASON(code) == X509_R_KEY_VALUES_MISMATCH)) {
    ERR_clear_error();
    throw std::runtime_error("The TLS key " + KeyFile.string() + " does not belong to the certificate " +
                             CertificateFile.string());
  }
  if (!key_used) throw std::runtime_error("Cannot use the TLS key " + KeyFile.string() + ": " + OpenSslReason(code));
  return context;
}

std::shared_ptr<ssl::context> TlsFiles::Current() const {
  common::MutexLock lock(Lock);
  return Context;
}

void TlsFiles::Reload() {
  std::shared_ptr<ssl::context> fresh = Load();
  common::MutexLock lock(Lock);
  Context = std::move(fresh);
}

}  // namespace flowkeeper
