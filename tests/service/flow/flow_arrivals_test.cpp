// The flow input's last datagrams: which exporter is silent, which sender is foreign, and what the notes say.
#include "service/flow/flow_arrivals.h"

#include <gtest/gtest.h>

#include "service/log.h"
#include "tests/support/case_name.h"

namespace flowkeeper {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using std::chrono::system_clock;

constexpr uint32_t kRouter = 0xC0A81401;   // 192.168.20.1
constexpr uint32_t kSecond = 0xC0A81402;   // 192.168.20.2
constexpr uint32_t kForeign = 0x0A000007;  // 10.0.0.7

// Moments counted in seconds after the input's start.
ArrivalMoment At(int seconds) {
  return {system_clock::time_point(std::chrono::hours(24 * 20000)) + std::chrono::seconds(seconds),
          steady_clock::time_point(std::chrono::seconds(1000 + seconds))};
}
std::string StampAt(int seconds) { return LogTimeStamp(system_clock::to_time_t(At(seconds).Wall)); }

struct JudgeCase {
  std::string Name;
  ArrivalTimes Times;
  int Now;  // seconds after the start; FlowSilence is 120 s
  bool Silent;
  std::vector<std::string> Notes;
};
void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.Name; }

class JudgeCases : public testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeCases, SilenceAndNotes) {
  const JudgeCase& c = GetParam();
  const FlowInputHealth health = JudgeArrivals(c.Times, 120s, At(c.Now).Steady, At(0));
  EXPECT_EQ(health.Silent, c.Silent);
  EXPECT_EQ(health.Notes, c.Notes);
  EXPECT_EQ(health.Silence, 120s);
  EXPECT_EQ(health.Sources.Exporters.size(), c.Times.Exporters.size());
}

const JudgeCase kJudgeCases[] = {
    {"NeverHeardButJustStarted", {{{kRouter, {}}}, {}}, 120, false, {}},
    {"NeverHeardPastTheSilence", {{{kRouter, {}}}, {}}, 121, true, {"No flows from 192.168.20.1 since " + StampAt(0)}},
    {"HeardWithinTheSilence", {{{kRouter, At(300)}}, {}}, 420, false, {}},
    {"QuietSinceItsLastDatagram", {{{kRouter, At(300)}}, {}}, 421, true,
     {"No flows from 192.168.20.1 since " + StampAt(300)}},
    {"OneOfTwoExportersSendsSoNotSilent", {{{kRouter, At(500)}, {kSecond, {}}}, {}}, 510, false,
     {"No flows from 192.168.20.2 since " + StampAt(0)}},
    {"ForeignSenderWhileTheRouterIsSilent", {{{kRouter, {}}}, {{kForeign, At(200)}}}, 230, true,
     {"No flows from 192.168.20.1 since " + StampAt(0), "Flows arrive from 10.0.0.7, which is not in FlowExporters"}},
    {"ForeignSenderLongGoneIsNotMentioned", {{{kRouter, At(400)}}, {{kForeign, At(10)}}}, 410, false, {}},
};
INSTANTIATE_TEST_SUITE_P(Arrivals, JudgeCases, testing::ValuesIn(kJudgeCases), testsupport::CaseName());

TEST(FlowArrivals, ListsEveryExporterAndKeepsTheNewestForeignSenders) {
  FlowArrivals arrivals({kRouter, kSecond});
  ArrivalTimes times = arrivals.Snapshot();
  ASSERT_EQ(times.Exporters.size(), 2u);
  EXPECT_FALSE(times.Exporters[0].Last.has_value());

  const std::vector<uint32_t> first{kSecond, kForeign};
  arrivals.Heard(first, At(5));
  for (uint32_t i = 0; i < FlowArrivals::kForeignKept; ++i) {
    const std::vector<uint32_t> one{0x0B000000 + i};
    arrivals.Heard(one, At(10 + static_cast<int>(i)));
  }
  times = arrivals.Snapshot();
  EXPECT_FALSE(times.Exporters[0].Last.has_value());
  ASSERT_TRUE(times.Exporters[1].Last.has_value());
  EXPECT_EQ(times.Exporters[1].Last->Steady, At(5).Steady);
  // 10.0.0.7 was heard longest ago and made room; the newest comes first.
  ASSERT_EQ(times.Foreign.size(), FlowArrivals::kForeignKept);
  EXPECT_EQ(times.Foreign.front().Address, 0x0B000000 + FlowArrivals::kForeignKept - 1);
  EXPECT_EQ(times.Foreign.back().Address, 0x0B000000u);

  // A foreign sender heard again moves to the front instead of taking a second place.
  const std::vector<uint32_t> again{0x0B000000};
  arrivals.Heard(again, At(60));
  times = arrivals.Snapshot();
  EXPECT_EQ(times.Foreign.size(), FlowArrivals::kForeignKept);
  EXPECT_EQ(times.Foreign.front().Address, 0x0B000000u);
  EXPECT_EQ(times.Foreign.front().Last->Steady, At(60).Steady);
}

}  // namespace
}  // namespace flowkeeper
