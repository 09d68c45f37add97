// A real Prometheus run by an end-to-end test.
#include "tests/e2e/prometheus_server.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <thread>

#include "tests/support/temp_dir.h"

namespace testsupport {

using namespace std::chrono_literals;

PrometheusServer::PrometheusServer(const std::filesystem::path& dir, const std::string& config) : Dir(dir) {
  std::filesystem::create_directories(dir / "tsdb");
  WriteFile(dir / "prometheus.yml", config);
  const std::string listen = "127.0.0.1:" + std::to_string(FreePort());
  Url = "http://" + listen;
  Program = std::make_unique<ChildProcess>(
      "/usr/bin/prometheus",
      std::vector<std::string>{"--config.file=" + (dir / "prometheus.yml").string(),
                               "--storage.tsdb.path=" + (dir / "tsdb").string(), "--web.listen-address=" + listen},
      dir / "prometheus.log");
}

PrometheusServer::~PrometheusServer() { Stop(); }

bool PrometheusServer::WaitReady() const {
  for (int i = 0; i < 300; ++i) {
    if (Get("/-/ready").find("Ready") != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string PrometheusServer::Get(const std::string& path) const {
  return RunAndRead("/usr/bin/curl", {"-s", "--max-time", "5", Url + path});
}

boost::json::value PrometheusServer::Query(const std::string& expression, std::optional<double> time) const {
  std::vector<std::string> arguments = {"-s", "--max-time", "10", "-G", "--data-urlencode", "query=" + expression};
  if (time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", *time);
    arguments.insert(arguments.end(), {"--data-urlencode", std::string("time=") + text});
  }
  arguments.push_back(Url + "/api/v1/query");
  const std::string answer = RunAndRead("/usr/bin/curl", arguments);
  boost::system::error_code error;
  const boost::json::value parsed = boost::json::parse(answer, error);
  const bool success = !error && parsed.is_object() && parsed.as_object().contains("status") &&
                       parsed.at("status") == "success";
  EXPECT_TRUE(success) << expression << " failed: " << answer;
  return success ? parsed.at("data") : boost::json::value();
}

std::string PrometheusServer::Log() const { return ReadFile(Dir / "prometheus.log"); }

std::optional<int> PrometheusServer::Stop() {
  if (!Program) return std::nullopt;
  Program->Signal(SIGTERM);
  const std::optional<int> code = Program->Wait(10s);
  Program.reset();
  return code;
}

}  // namespace testsupport
