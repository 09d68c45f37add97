// HTTPS over loopback: certificates made by openssl, checked by curl and by a client that stays connected through a reload.
#include "service/http/http_server.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/service/pages/fake_page_source.h"
#include "tests/service/pages/served_pages.h"
#include "tests/service/http/test_certificates.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace flowkeeper {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using testsupport::TempDir;

// curl's exit code for a request, its output (body, then "CODE" of the answer) in `output`.
int Curl(const std::vector<std::string>& arguments, std::string* output = nullptr) {
  const TempDir dir("curl");
  std::string command = "curl -s -o '" + (dir / "body").string() + "' -w '%{http_code}' --max-time 10";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  command += " > '" + (dir / "code").string() + "'";
  const int status = std::system(command.c_str());
  if (output != nullptr) *output = testsupport::ReadFile(dir / "body") + testsupport::ReadFile(dir / "code");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A TLS client of Beast that trusts `ca` and keeps its connection.
class TlsClient {
 public:
  TlsClient(std::uint16_t port, const std::filesystem::path& ca) : Tls(asio::ssl::context::tls_client), Stream(Context, Tls) {
    Tls.load_verify_file(ca.string());
    Stream.set_verify_mode(asio::ssl::verify_peer);
    beast::get_lowest_layer(Stream).connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    beast::get_lowest_layer(Stream).expires_after(std::chrono::seconds(10));
    Stream.handshake(asio::ssl::stream_base::client);
  }
  http::response<http::string_body> Get(const std::string& target) {
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1");
    beast::get_lowest_layer(Stream).expires_after(std::chrono::seconds(10));
    http::write(Stream, request);
    http::response<http::string_body> response;
    http::read(Stream, Buffer, response);
    return response;
  }

 private:
  asio::io_context Context;
  asio::ssl::context Tls;
  beast::ssl_stream<beast::tcp_stream> Stream;
  beast::flat_buffer Buffer;
};

class TlsServerTest : public testing::Test {
 protected:
  void SetUp() override {
    source.AddSnapshot("IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r");
    made = testsupport::MakeTestCertificate(dir / "first", "first");
    tls = std::make_shared<TlsFiles>(made.Certificate, made.Key);
    AccessRules rules;
    rules.Tls = tls;
    server.Start(0, rules);
    url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/historysize";
  }

  TempDir dir{"flowkeeper-tls"};
  FakePageSource source;
  RouteTable routes = ServedPages(source);
  HttpServer server{routes};
  testsupport::TestCertificate made;
  std::shared_ptr<TlsFiles> tls;
  std::string url;
};

TEST_F(TlsServerTest, CurlTrustingTheCaGetsThePageAndOthersAreRefused) {
  std::string output;
  EXPECT_EQ(Curl({"--cacert", made.Ca.string(), url}, &output), 0);
  EXPECT_EQ(output, "<html><head><title>History size</title></head>\r1\r</body></html>200");
  EXPECT_EQ(Curl({"--cacert", made.Ca.string(), "--tlsv1.3", url}), 0);
  EXPECT_EQ(Curl({"--cacert", made.Ca.string(), "--tlsv1.2", "--tls-max", "1.2", url}), 0);
  struct Refused {
    const char* Name;
    std::vector<std::string> Arguments;
  };
  const testsupport::TestCertificate stranger = testsupport::MakeTestCertificate(dir / "other", "other");
  const Refused refused[] = {
      {"another_ca", {"--cacert", stranger.Ca.string(), url}},
      {"no_ca", {url}},
      {"tls_1_1", {"--cacert", made.Ca.string(), "--tlsv1.1", "--tls-max", "1.1", url}},
      {"plain_http", {"http://127.0.0.1:" + std::to_string(server.Port()) + "/historysize"}},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.Name);
    EXPECT_NE(Curl(r.Arguments), 0);
  }
  // The plain HTTP attempt got no page: the server still serves the right clients.
  EXPECT_EQ(Curl({"--cacert", made.Ca.string(), url}), 0);
}

TEST_F(TlsServerTest, AReloadServesTheNewCertificateAndKeepsOpenConnections) {
  TlsClient held(server.Port(), made.Ca);
  EXPECT_EQ(held.Get("/historysize").result(), http::status::ok);
  const testsupport::TestCertificate renewed = testsupport::MakeTestCertificate(dir / "renewed", "renewed");
  std::filesystem::copy_file(renewed.Certificate, made.Certificate, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(renewed.Key, made.Key, std::filesystem::copy_options::overwrite_existing);
  tls->Reload();
  EXPECT_EQ(held.Get("/historysize").result(), http::status::ok);  // the open connection goes on
  EXPECT_EQ(Curl({"--cacert", renewed.Ca.string(), url}), 0);
  EXPECT_NE(Curl({"--cacert", made.Ca.string(), url}), 0);
}

TEST(TlsFilesTest, RefusesFilesItCannotUseWithTheReason) {
  const TempDir dir("flowkeeper-tls-files");
  const testsupport::TestCertificate one = testsupport::MakeTestCertificate(dir / "one", "one");
  const testsupport::TestCertificate two = testsupport::MakeTestCertificate(dir / "two", "two");
  const std::filesystem::path shared_key = dir / "shared.key";
  std::filesystem::copy_file(one.Key, shared_key);
  std::filesystem::permissions(shared_key, std::filesystem::perms(0644));
  const std::filesystem::path not_pem = dir / "not.pem";
  testsupport::WriteFile(not_pem, "not a certificate\n");
  struct Case {
    const char* Name;
    std::filesystem::path Certificate;
    std::filesystem::path Key;
    std::string Reason;
  };
  const Case cases[] = {
      {"missing_certificate", dir / "none.pem", one.Key,
       "Cannot read the TLS certificate " + (dir / "none.pem").string() + ": No such file or directory"},
      {"missing_key", one.Certificate, dir / "none.key",
       "Cannot read the TLS key " + (dir / "none.key").string() + ": No such file or directory"},
      {"key_readable_by_others", one.Certificate, shared_key,
       "The TLS key " + shared_key.string() + " may be read by every user of this machine"},
      {"not_a_certificate", not_pem, one.Key, "Cannot use the TLS certificate " + not_pem.string() + ": "},
      {"key_of_another_certificate", one.Certificate, two.Key,
       "The TLS key " + two.Key.string() + " does not belong to the certificate " + one.Certificate.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      TlsFiles files(c.Certificate, c.Key);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.Reason, 0), 0u) << error.what();
    }
  }
  // A failed reload keeps the files in use.
  TlsFiles files(one.Certificate, one.Key);
  const auto before = files.Current();
  std::filesystem::remove(one.Key);
  EXPECT_THROW(files.Reload(), std::runtime_error);
  EXPECT_EQ(files.Current(), before);
}

}  // namespace
}  // namespace flowkeeper
