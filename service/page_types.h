// The small types other parts of the service hand to the pages: metric families and JSON answers.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace flowkeeper {

// One sample of a metric family: its labels as name/value pairs.
struct MetricSample {
  std::vector<std::pair<std::string, std::string>> Labels;
  double Value = 0;
};

// A metric family that a part of the service contributes to "/metrics" (the
// flow collector's datagrams, records, drops and losses per exporter; the
// usage record's quotas). `Name` must be a valid metric name, `Type`
// "counter" or "gauge". A family of one router's figures gets that router's
// `router` label on "/metrics"; a family of the whole service (the HTTP
// server's refusals, the flow collector's counters per exporter) does not.
struct MetricFamily {
  std::string Name;
  std::string Help;
  std::string Type;
  std::vector<MetricSample> Samples;
  bool ServiceWide = false;
};

// A JSON answer made outside the pages: its status code and body.
struct JsonAnswer {
  int Status = 200;
  std::string Body;
};

}  // namespace flowkeeper
