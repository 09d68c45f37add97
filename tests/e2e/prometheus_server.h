// A real Prometheus run by an end-to-end test: its configuration, readiness, queries and stop.
#pragma once

#include <boost/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/child_process.h"

namespace testsupport {

// /usr/bin/prometheus on a free port of 127.0.0.1, keeping its data and log in `dir`. Not
// thread-safe: the test's main thread uses it.
class PrometheusServer {
 public:
  // Writes `config` (prometheus.yml's text) into `dir`, made when missing, and starts Prometheus on it.
  PrometheusServer(const std::filesystem::path& dir, const std::string& config);
  ~PrometheusServer();

  // True once Prometheus answers that it is ready; false after 30 s.
  bool WaitReady() const;
  // The body of GET `path` ("/api/v1/rules"), "" when it does not answer within 5 s.
  std::string Get(const std::string& path) const;
  // /api/v1/query's "data" for `expression` at `time` (Unix seconds; now when not given).
  // Fails the calling test, and gives null, when the query fails.
  boost::json::value Query(const std::string& expression, std::optional<double> time = {}) const;
  std::string Log() const;
  // Stops Prometheus with SIGTERM: its exit code.
  std::optional<int> Stop();

 private:
  std::filesystem::path Dir;
  std::string Url;
  std::unique_ptr<ChildProcess> Program;
};

}  // namespace testsupport
