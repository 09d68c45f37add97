// Traffic monitor with a scripted router: the poll, bad rows, failures, history and saving.
#include "service/traffic/monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "service/traffic/address.h"
#include "tests/support/temp_dir.h"
#include "tests/service/traffic/fake_fetch.h"

namespace flowkeeper {
namespace {

using Totals = std::tuple<std::string, int64_t, int64_t>;

class MonitorTest : public testing::Test {
 protected:
  MonitorTest() { monitor_.AddNetwork("192.168.20.0", "255.255.252.0"); }

  std::vector<Totals> AllTotals() const {
    std::vector<Totals> all;
    for (const LIP& host : monitor_.Table().CopyHosts()) {
      all.emplace_back(IPToStr(host.IP), host.SendTotal, host.RecvTotal);
    }
    return all;
  }

  // Newest send and receive window entries of the record of `address`.
  std::pair<int64_t, int64_t> Newest(const char* address) const {
    const TSniff& table = monitor_.Table();
    const int index = table.FindHost(StrToIP(address));
    if (index < 0) return {-1, -1};
    const LIP host = table.CopyHosts()[static_cast<size_t>(index)];
    return {host.SendAve.Average(1), host.RecvAve.Average(1)};
  }

  std::string PollError() {
    try {
      monitor_.Poll();
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "";
  }

  std::shared_ptr<FetchScript> script_ = std::make_shared<FetchScript>();
  TTrafficMonitor monitor_{"127.0.0.1:8080", "/accounting/ip.cgi", std::make_unique<FakeFetch>(script_), common::SystemClock()};
};

TEST_F(MonitorTest, PollFoldsRowsPushesWindowsAndAddsASnapshot) {
  script_->Queue("192.168.20.5 203.0.113.9 1000 10\r\n203.0.113.9 192.168.20.5 5000 12\r\n");
  EXPECT_EQ(PollError(), "");
  EXPECT_EQ(AllTotals(), std::vector<Totals>({{"192.168.20.5", 1000, 5000}}));
  EXPECT_EQ(Newest("192.168.20.5"), std::make_pair(int64_t{1000}, int64_t{5000}));
  ASSERT_EQ(monitor_.HistoryCount(), 1);
  EXPECT_EQ(*monitor_.HistoryEntry(0),
            "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r192.168.20.5,200,1000,1000,5000<BR />\r");

  const std::vector<FetchScript::Request> requests = script_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Url, "http://127.0.0.1:8080/accounting/ip.cgi");
  EXPECT_EQ(requests[0].User, "");
  EXPECT_EQ(requests[0].Password, "");
}

TEST_F(MonitorTest, CredentialsGoWithEveryRequest) {
  monitor_.SetUser("admin");
  monitor_.SetPassword("s3cret");
  monitor_.Poll();
  monitor_.Poll();
  for (const FetchScript::Request& request : script_->Requests()) {
    EXPECT_EQ(request.User, "admin");
    EXPECT_EQ(request.Password, "s3cret");
  }
}

TEST_F(MonitorTest, EmptyBodyStillAdvancesWindowsAndAddsASnapshot) {
  script_->Queue("192.168.20.5 203.0.113.9 1000");
  script_->Queue("");
  monitor_.Poll();
  monitor_.Poll();
  EXPECT_EQ(Newest("192.168.20.5"), std::make_pair(int64_t{0}, int64_t{0}));
  EXPECT_EQ(monitor_.HistoryCount(), 2);
}

// A bad row fails the poll with the first bad byte field, after everything else was counted.
TEST_F(MonitorTest, BadRowsFailThePollButLoseNoOtherRow) {
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  };
  const std::string good1 = "192.168.20.5 203.0.113.9 100\n";
  const std::string good2 = "203.0.113.9 192.168.20.5 40\n";
  const Case cases[] = {
      {"two spaces name the destination text", good1 + "192.168.20.6  203.0.113.9 7\n" + good2,
       "'203.0.113.9' is not a valid integer value"},
      {"missing byte field", good1 + "192.168.20.6 203.0.113.9\n" + good2, "'' is not a valid integer value"},
      {"empty line between rows", good1 + "\r\n" + good2, "'' is not a valid integer value"},
      {"non-numeric count", good1 + "192.168.20.6 203.0.113.9 12k\n" + good2, "'12k' is not a valid integer value"},
      {"count past 64 bits", good1 + "192.168.20.6 203.0.113.9 9223372036854775808\n" + good2,
       "'9223372036854775808' is not a valid integer value"},
      {"first of several bad rows is named", good1 + "a b x\n" + good2 + "c d y\n", "'x' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_ = std::make_shared<FetchScript>();
    TTrafficMonitor monitor("127.0.0.1", "/accounting/ip.cgi", std::make_unique<FakeFetch>(script_), common::SystemClock());
    monitor.AddNetwork("192.168.20.0", "255.255.252.0");
    script_->Queue(c.body);
    try {
      monitor.Poll();
      ADD_FAILURE() << "the poll succeeded";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_EQ(monitor.HistoryCount(), 1);
    EXPECT_EQ(*monitor.HistoryEntry(0),
              "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r192.168.20.5,20,8,100,40<BR />\r");
  }
}

TEST_F(MonitorTest, RowsWithOddButValidFieldsAreCountedAsTheyStand) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<Totals> totals;
  };
  const Case cases[] = {
      {"negative count", "192.168.20.5 203.0.113.9 -300", {{"192.168.20.5", -300, 0}}},
      {"further fields ignored", "192.168.20.5 203.0.113.9 300 9 x y", {{"192.168.20.5", 300, 0}}},
      {"CR, LF and CR LF mixed", "192.168.20.5 1.1.1.1 1\r192.168.20.5 1.1.1.1 2\n192.168.20.5 1.1.1.1 4\r\n",
       {{"192.168.20.5", 7, 0}}},
      {"five-octet source reads its first four", "192.168.20.5.9 1.1.1.1 3", {{"192.168.20.5", 3, 0}}},
      {"two-octet source becomes x.y.0.0 outside the LAN", "192.168 1.1.1.1 3", {}},
      {"three-octet destination inside the LAN", "1.1.1.1 192.168.21 3", {{"192.168.21.0", 0, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTrafficMonitor monitor("127.0.0.1", "/", std::make_unique<FakeFetch>(script_), common::SystemClock());
    monitor.AddNetwork("192.168.20.0", "255.255.252.0");
    script_->Queue(c.body);
    EXPECT_NO_THROW(monitor.Poll());
    std::vector<Totals> all;
    for (const LIP& host : monitor.Table().CopyHosts()) {
      all.emplace_back(IPToStr(host.IP), host.SendTotal, host.RecvTotal);
    }
    EXPECT_EQ(all, c.totals);
  }
}

TEST_F(MonitorTest, FailedFetchChangesNothing) {
  script_->Queue("192.168.20.5 203.0.113.9 1000");
  monitor_.Poll();
  script_->Fail("http response code: 401, unauthorized");
  EXPECT_EQ(PollError(), "http response code: 401, unauthorized");
  EXPECT_EQ(AllTotals(), std::vector<Totals>({{"192.168.20.5", 1000, 0}}));
  EXPECT_EQ(Newest("192.168.20.5"), std::make_pair(int64_t{1000}, int64_t{0}));
  EXPECT_EQ(monitor_.HistoryCount(), 1);
}

TEST_F(MonitorTest, SeveralMegabyteBodyIsCountedWhole) {
  std::string body;
  for (int i = 0; i < 200000; ++i) body += "192.168." + std::to_string(20 + i % 1000 / 250) + "." + std::to_string(i % 250) + " 203.0.113.9 3\r\n";
  ASSERT_GT(body.size(), 5'000'000u);
  script_->Queue(body);
  monitor_.Poll();
  int64_t sum = 0;
  for (const Totals& totals : AllTotals()) sum += std::get<1>(totals);
  EXPECT_EQ(sum, 600000);
  EXPECT_EQ(AllTotals().size(), 1000u);
}

// Random bytes (row-like characters, line breaks, binary) around a known row
// never crash the fold and never cost the known row its bytes.
TEST_F(MonitorTest, GarbageAroundAValidRowNeverLosesIt) {
  std::mt19937 random(2024);
  const std::string alphabet = std::string("0123456789. -\r\n,x") + '\0' + "\xff\x80";
  for (int round = 0; round < 300; ++round) {
    std::string garbage(random() % 400, ' ');
    for (char& c : garbage) c = random() % 4 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    script_->Queue(garbage + "\n192.168.20.5 203.0.113.9 7\n" + garbage);
    PollError();
  }
  EXPECT_EQ(monitor_.HistoryCount(), 100);
  const TSniff& table = monitor_.Table();
  const int index = table.FindHost(StrToIP("192.168.20.5"));
  ASSERT_NE(index, -1);
  EXPECT_EQ(table.CopyHosts()[static_cast<size_t>(index)].SendTotal, 7 * 300);
}

TEST_F(MonitorTest, HistoryKeepsTheLastHundredPolls) {
  for (int poll = 1; poll <= 101; ++poll) {
    script_->Queue("192.168.20.5 203.0.113.9 " + std::to_string(poll));
    monitor_.Poll();
  }
  EXPECT_EQ(monitor_.HistoryCount(), 100);
  EXPECT_THAT(*monitor_.HistoryEntry(99), testing::HasSubstr(",3,0<BR />"));  // second poll: total 1 + 2
  EXPECT_THAT(*monitor_.HistoryEntry(0), testing::HasSubstr(",5151,0<BR />"));
  EXPECT_EQ(*monitor_.HistoryEntry(-1), "");
  EXPECT_EQ(*monitor_.HistoryEntry(100), "");

  monitor_.ClearHosts();
  EXPECT_EQ(monitor_.HistoryCount(), 100);
  monitor_.Poll();
  EXPECT_EQ(*monitor_.HistoryEntry(0), "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r");
}

TEST_F(MonitorTest, RenderAndSaveUseTheirWindowAndLineEnds) {
  script_->Queue("192.168.20.5 203.0.113.9 500");
  monitor_.Poll();
  EXPECT_EQ(monitor_.RenderTable(1, true),
            "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r192.168.20.5,500,0,500,0<BR />\r");
  std::ostringstream saved;
  monitor_.SaveToStream(saved, false);
  EXPECT_EQ(saved.str(), "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r192.168.20.5,100,0,500,0\r");

  std::ostringstream broken;
  broken.setstate(std::ios::failbit);
  EXPECT_THROW(monitor_.SaveToStream(broken, false), std::runtime_error);
}

TEST_F(MonitorTest, SavedTableLoadsBackIntoAFreshMonitor) {
  script_->Queue("192.168.20.5 203.0.113.9 500\n203.0.113.9 192.168.21.255 70\n");
  monitor_.Poll();
  const testsupport::TempDir folder("monitor-roundtrip");
  const std::filesystem::path file = folder / "traffic.txt";
  {
    std::ofstream out(file, std::ios::binary);
    monitor_.SaveToStream(out, false);
  }
  TTrafficMonitor restored("127.0.0.1", "/", std::make_unique<FakeFetch>(std::make_shared<FetchScript>()), common::SystemClock());
  restored.AddNetwork("192.168.20.0", "255.255.252.0");
  restored.LoadFromFile(file);
  EXPECT_EQ(restored.RenderTable(0, false),
            "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r192.168.20.5,0,0,500,0\r192.168.21.255,0,0,0,70\r");
}

TEST_F(MonitorTest, ApiModeInvertsMembership) {
  TTrafficMonitor monitor("127.0.0.1", "/api/traffic/data", std::make_unique<FakeFetch>(script_), common::SystemClock());
  monitor.AddNetwork("10.0.0.0", "255.0.0.0");
  monitor.SetApiMode(true);
  EXPECT_TRUE(monitor.ApiMode());
  script_->Queue("192.168.1.5 10.1.2.3 90\n");
  monitor.Poll();
  EXPECT_EQ(monitor.RenderTable(0, false), "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r192.168.1.5,18,0,90,0\r");
}

}  // namespace
}  // namespace flowkeeper
