// A real Prometheus scraping a service that asks for a password and speaks only HTTPS, as the shipped example sets out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/prometheus_server.h"
#include "tests/service/http/password_hash.h"
#include "tests/service/http/test_certificates.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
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
  testsupport::PrometheusServer prometheus(
      dir / "prometheus",
      "global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: flowkeeper\n    scheme: https\n"
      "    basic_auth:\n      username: prometheus\n      password_file: " + (dir / "password").string() +
      "\n    tls_config:\n      ca_file: " + made.Ca.string() + "\n    static_configs:\n"
      "      - targets: ['127.0.0.1:" + std::to_string(service.Port()) + "']\n");
  // The value of the one series `expression` gives, "" while it gives none.
  const auto value = [&](const std::string& expression) -> std::string {
    const boost::json::value data = prometheus.Query(expression);
    if (data.is_null() || data.at("result").as_array().size() != 1) return "";
    return std::string(data.at("result").as_array()[0].at("value").as_array()[1].as_string());
  };
  // The scrape succeeds (up is 1) and brings the service's figures; 30 s at most.
  std::string up, refused;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  do {
    std::this_thread::sleep_for(500ms);
    up = value("up{job=\"flowkeeper\"}");
    refused = value("flowkeeper_http_refused_total{reason=\"login\"}");
  } while ((up != "1" || refused.empty()) && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(up, "1") << prometheus.Log();
  EXPECT_EQ(refused, "0");  // no failed login on the way
  EXPECT_EQ(prometheus.Stop(), 0);
}

}  // namespace
