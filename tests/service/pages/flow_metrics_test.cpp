// The flow input's metric families: the last datagram of every configured exporter, heard or not.
#include "service/pages/flow_metrics.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace flowkeeper {
namespace {

TEST(FlowMetrics, LastDatagramOfEveryConfiguredExporterZeroUntilTheFirst) {
  ArrivalTimes arrivals;
  const auto heard = std::chrono::system_clock::time_point(std::chrono::seconds(1796983205));
  arrivals.Exporters = {{0xC0A81401, ArrivalMoment{heard, std::chrono::steady_clock::time_point()}},
                        {0xC0A81402, std::nullopt}};
  arrivals.Foreign = {{0x0A000007, ArrivalMoment{heard, std::chrono::steady_clock::time_point()}}};
  const std::vector<MetricFamily> families = FlowMetrics(CollectorTotals{}, arrivals);
  const auto last = std::find_if(families.begin(), families.end(), [](const MetricFamily& family) {
    return family.Name == "flowkeeper_flow_last_datagram_timestamp_seconds";
  });
  ASSERT_NE(last, families.end());
  EXPECT_EQ(last->Type, "gauge");
  // Foreign senders have no series: their datagrams are counted apart.
  ASSERT_EQ(last->Samples.size(), 2u);
  EXPECT_EQ(last->Samples[0].Labels, (std::vector<std::pair<std::string, std::string>>{{"exporter", "192.168.20.1"}}));
  EXPECT_EQ(last->Samples[0].Value, 1796983205.0);
  EXPECT_EQ(last->Samples[1].Labels, (std::vector<std::pair<std::string, std::string>>{{"exporter", "192.168.20.2"}}));
  EXPECT_EQ(last->Samples[1].Value, 0.0);
}

}  // namespace
}  // namespace flowkeeper
