// Certificates made by the openssl program for the TLS tests: a CA of the test's own and a server certificate it signs.
#include "tests/service/http/test_certificates.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace {

void Run(const std::string& command) {
  if (std::system((command + " 2>/dev/null").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

TestCertificate MakeTestCertificate(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::create_directories(folder);
  const auto file = [&](const char* suffix) { return "'" + (folder / (name + suffix)).string() + "'"; };
  std::ofstream(folder / (name + ".ext")) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  const std::string key_options = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  Run("openssl req -x509" + key_options + " -keyout " + file("-ca.key") + " -out " + file("-ca.pem") +
      " -days 2 -subj '/CN=" + name + " test CA'");
  Run("openssl req" + key_options + " -keyout " + file(".key") + " -out " + file(".csr") + " -subj /CN=127.0.0.1");
  Run("openssl x509 -req -in " + file(".csr") + " -CA " + file("-ca.pem") + " -CAkey " + file("-ca.key") +
      " -CAcreateserial -days 2 -out " + file(".pem") + " -extfile " + file(".ext"));
  TestCertificate made{folder / (name + "-ca.pem"), folder / (name + ".pem"), folder / (name + ".key")};
  std::filesystem::permissions(made.Key, std::filesystem::perms(0600));
  return made;
}

}  // namespace testsupport
