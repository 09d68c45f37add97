// A real Prometheus scraping a service that asks for a password and speaks only HTTPS, as the shipped example sets out.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/service/http/password_hash.h"
#include "tests/service/http/test_certificates.h"
#include "tests/support/child_process.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::RunAndRead;
using testsupport::WriteFile;

TEST(PrometheusTls, ScrapesThroughBasicAuthAndTls) {
  if (!std::filesystem::exists("/usr/bin/prometheus")) GTEST_SKIP() << "prometheus is not installed";
  const testsupport::TempDir dir{"flowkeeper-prometheus-tls"};
  const testsupport::TestCertificate made = testsupport::MakeTestCertificate(dir / "tls", "service");
  testsupport::ServiceProcess service;
  service.StartRouter({"--hosts", "5"});
  service.AddSettings("WebUsers=prometheus:" + testsupport::MkpasswdHash("yescrypt", "scrape secret") +
                      "\nTlsCertificate=" + made.Certificate.string() + "\nTlsKey=" + made.Key.string() + "\n");
  service.Start();
  WriteFile(dir / "password", "scrape secret");
  WriteFile(dir / "prometheus.yml",
            "global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: flowkeeper\n    scheme: https\n"
            "    basic_auth:\n      username: prometheus\n      password_file: " + (dir / "password").string() +
            "\n    tls_config:\n      ca_file: " + made.Ca.string() + "\n    static_configs:\n"
            "      - targets: ['127.0.0.1:" + std::to_string(service.Port()) + "']\n");
  std::filesystem::create_directory(dir / "tsdb");
  const int port = testsupport::FreePort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  testsupport::ChildProcess prometheus(
      "/usr/bin/prometheus",
      {"--config.file=" + (dir / "prometheus.yml").string(), "--storage.tsdb.path=" + (dir / "tsdb").string(),
       "--web.listen-address=127.0.0.1:" + std::to_string(port)},
      dir / "prometheus.log");
  const auto query = [&](const std::string& expression) {
    return RunAndRead("/usr/bin/promtool", {"query", "instant", url, expression});
  };
  // The scrape succeeds (up is 1) and brings the service's figures; 30 s at most.
  std::string up, polls;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  do {
    std::this_thread::sleep_for(500ms);
    up = query("up{job=\"flowkeeper\"}");
    polls = query("flowkeeper_http_refused_total{reason=\"login\"}");
  } while ((up.find("=> 1 @") == std::string::npos || polls.find("=> ") == std::string::npos) &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_NE(up.find("=> 1 @"), std::string::npos) << up << ReadFile(dir / "prometheus.log");
  EXPECT_NE(polls.find("=> 0 @"), std::string::npos) << polls;  // no failed login on the way
  prometheus.Signal(SIGTERM);
  EXPECT_EQ(prometheus.Wait(10s), 0);
}

}  // namespace
