// Certificates made by the openssl program for the TLS tests: a CA of the test's own and a server certificate it signs.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

struct TestCertificate {
  std::filesystem::path Ca;           // the CA's certificate (PEM), for the client to trust
  std::filesystem::path Certificate;  // the server's certificate (PEM) for 127.0.0.1 and localhost
  std::filesystem::path Key;          // its private key (PEM), mode 0600
};

// Makes, in `folder`, a CA named `name` and a server certificate signed by
// it. Throws std::runtime_error when openssl fails.
TestCertificate MakeTestCertificate(const std::filesystem::path& folder, const std::string& name);

}  // namespace testsupport
