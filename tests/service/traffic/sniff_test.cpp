// Host traffic table: membership, crediting rows, the broadcast rule, the hash index, table text, restore.
#include "service/traffic/sniff.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/table_header.h"
#include "service/traffic/address.h"
#include "tests/support/temp_dir.h"

namespace flowkeeper {
namespace {

// A record as (address, sent total, received total).
using Totals = std::tuple<std::string, int64_t, int64_t>;

std::vector<Totals> AllTotals(const TSniff& table) {
  std::vector<Totals> all;
  for (const LIP& host : table.CopyHosts()) all.emplace_back(IPToStr(host.IP), host.SendTotal, host.RecvTotal);
  return all;
}

struct Row {
  const char* source;
  const char* destination;
  int64_t bytes;
};

void AddRows(TSniff& table, const std::vector<Row>& rows) {
  for (const Row& row : rows) table.AddTraffic(StrToIP(row.source), StrToIP(row.destination), row.bytes);
}

TEST(TSniffTest, MembershipFollowsNetworksMasksAndApiMode) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> networks;
    bool api_mode;
    const char* address;
    bool monitored;
  };
  const std::vector<std::pair<const char*, const char*>> lan = {{"192.168.20.0", "255.255.252.0"}};
  const Case cases[] = {
      {"first address of the /22", lan, false, "192.168.20.0", true},
      {"last address of the /22", lan, false, "192.168.23.255", true},
      {"just past the /22", lan, false, "192.168.24.1", false},
      {"network given with host bits stands for its subnet", {{"192.168.20.77", "255.255.255.0"}}, false,
       "192.168.20.200", true},
      {"no networks monitor nothing", {}, false, "192.168.20.5", false},
      {"api mode: inside a network is not monitored", {{"10.0.0.0", "255.0.0.0"}}, true, "10.1.2.3", false},
      {"api mode: outside every network is monitored", {{"10.0.0.0", "255.0.0.0"}}, true, "192.168.1.5", true},
      {"api mode without networks monitors everything", {}, true, "203.0.113.9", true},
      {"second network matches", {{"10.0.0.0", "255.0.0.0"}, {"172.16.0.0", "255.240.0.0"}}, false, "172.20.1.1",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSniff table;
    for (const auto& [network, mask] : c.networks) table.AddNetwork(network, mask);
    table.SetApiMode(c.api_mode);
    EXPECT_EQ(table.IsMonitored(StrToIP(c.address)), c.monitored);
  }
}

TEST(TSniffTest, AddTrafficCreditsTheMonitoredSideOnly) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::vector<Totals> totals;
  };
  const Case cases[] = {
      {"monitored source sent", {{"192.168.22.7", "203.0.113.9", 1500}}, {{"192.168.22.7", 1500, 0}}},
      {"monitored destination received", {{"203.0.113.9", "192.168.22.7", 1500}}, {{"192.168.22.7", 0, 1500}}},
      {"two monitored hosts count nothing", {{"192.168.22.7", "192.168.21.4", 1500}}, {}},
      {"two outside hosts count nothing", {{"8.8.8.8", "203.0.113.9", 1500}}, {}},
      {"rows of one host add up",
       {{"192.168.22.7", "203.0.113.9", 10}, {"192.168.22.7", "198.51.100.1", 20}, {"203.0.113.9", "192.168.22.7", 5}},
       {{"192.168.22.7", 30, 5}}},
      {"negative counts are added as they stand", {{"192.168.22.7", "203.0.113.9", -40}}, {{"192.168.22.7", -40, 0}}},
      {"new hosts are appended in order of first sight",
       {{"192.168.20.9", "203.0.113.9", 1}, {"192.168.20.3", "203.0.113.9", 1}},
       {{"192.168.20.9", 1, 0}, {"192.168.20.3", 1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSniff table;
    table.AddNetwork("192.168.20.0", "255.255.252.0");
    AddRows(table, c.rows);
    EXPECT_EQ(AllTotals(table), c.totals);
  }
}

TEST(TSniffTest, DeltasOfOnePollReachTheWindowsAndResetForTheNext) {
  TSniff table;
  table.AddNetwork("192.168.20.0", "255.255.252.0");
  table.ResetDeltas();
  AddRows(table, {{"192.168.22.7", "203.0.113.9", 100}, {"192.168.22.7", "203.0.113.9", 200},
                  {"192.168.22.7", "203.0.113.9", 300}, {"203.0.113.9", "192.168.22.7", 50}});
  table.PushAverages();
  table.ResetDeltas();
  table.PushAverages();  // a quiet poll pushes zeros
  const std::vector<LIP> hosts = table.CopyHosts();
  ASSERT_EQ(hosts.size(), 1u);
  const LIP& host = hosts[0];
  EXPECT_EQ(host.SendDelta, 0);
  EXPECT_EQ(host.SendAve.Average(2), 300);  // (600 + 0) / 2
  EXPECT_EQ(host.RecvAve.Average(2), 25);
  EXPECT_EQ(host.SendTotal, 600);
}

TEST(TSniffTest, RowsOfADotTwoFiftyFiveHostInsideAWiderNetworkAreCounted) {
  TSniff table;
  table.AddNetwork("192.168.20.0", "255.255.252.0");
  AddRows(table, {{"192.168.21.255", "203.0.113.9", 700}, {"203.0.113.9", "192.168.23.255", 50}});
  EXPECT_EQ(AllTotals(table), std::vector<Totals>({{"192.168.21.255", 700, 0}}));
}

TEST(TSniffTest, FindHostStaysRightThroughSortAndClear) {
  TSniff table;
  table.AddNetwork("10.0.0.0", "255.255.0.0");
  for (int i = 1; i <= 200; ++i) {
    AddRows(table, {{("10.0." + std::to_string(i / 100) + "." + std::to_string(i % 100)).c_str(), "8.8.8.8",
                     (i * 7919) % 1000}});
  }
  std::string text;
  table.WriteTable(text, 0, false);  // sorts the table
  const std::vector<LIP> hosts = table.CopyHosts();
  ASSERT_EQ(hosts.size(), 200u);
  for (size_t i = 0; i < hosts.size(); ++i) {
    EXPECT_EQ(table.FindHost(hosts[i].IP), static_cast<int>(i));
    if (i > 0) {
      EXPECT_GE(hosts[i - 1].SendTotal, hosts[i].SendTotal);
    }
  }
  EXPECT_EQ(table.FindHost(StrToIP("10.0.5.5")), -1);

  table.Clear();
  EXPECT_EQ(table.HostCount(), 0);
  EXPECT_EQ(table.FindHost(StrToIP("10.0.0.1")), -1);
  AddRows(table, {{"10.0.0.1", "8.8.8.8", 3}});  // networks still in force, fresh totals
  EXPECT_EQ(AllTotals(table), std::vector<Totals>({{"10.0.0.1", 3, 0}}));
  EXPECT_EQ(table.FindHost(StrToIP("10.0.0.1")), 0);
}

TEST(TSniffTest, AddNetworkKeepsTheListsPaired) {
  TSniff table;
  EXPECT_NO_THROW(table.AddNetwork("192.168.20.0", "255.255.252.0"));
  EXPECT_NO_THROW(table.AddNetwork("", ""));  // unreadable texts become 0.0.0.0, not an error
}

std::string Render(TSniff& table, int window, bool html_breaks) {
  std::string text;
  table.WriteTable(text, window, html_breaks);
  return text;
}

TEST(TSniffTest, TableTextIsByteExact) {
  TSniff table;
  EXPECT_EQ(Render(table, 0, true), "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r");
  EXPECT_EQ(Render(table, 0, false), "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r");

  table.AddNetwork("192.168.20.0", "255.255.252.0");
  // Send window 0,0,0,100,200 and receive window 0,0,0,0,500; totals 734 and 991.
  table.ResetDeltas();
  AddRows(table, {{"192.168.20.15", "203.0.113.9", 100}});
  table.PushAverages();
  table.ResetDeltas();
  AddRows(table, {{"192.168.20.15", "203.0.113.9", 200}, {"203.0.113.9", "192.168.20.15", 500}});
  table.PushAverages();
  AddRows(table, {{"203.0.113.9", "192.168.20.15", 491}, {"192.168.20.15", "203.0.113.9", 434}});
  // Totals now 734 / 991; the last two rows were not pushed, so the windows stay as above.
  EXPECT_EQ(Render(table, 0, false), "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r192.168.20.15,60,100,734,991\r");
  EXPECT_EQ(Render(table, 1, true),
            "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r192.168.20.15,200,500,734,991<BR />\r");
}

TEST(TSniffTest, TableListsLargestTotalFirstAndWritesNegatives) {
  TSniff table;
  table.AddNetwork("192.168.20.0", "255.255.252.0");
  AddRows(table, {{"192.168.20.1", "203.0.113.9", 10},
                  {"192.168.20.2", "203.0.113.9", 500},
                  {"203.0.113.9", "192.168.20.3", 80},
                  {"192.168.20.4", "203.0.113.9", -9223372036854775807LL - 1}});
  EXPECT_EQ(Render(table, 0, false),
            "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r"
            "192.168.20.2,0,0,500,0\r"
            "192.168.20.3,0,0,0,80\r"
            "192.168.20.1,0,0,10,0\r"
            "192.168.20.4,0,0,-9223372036854775808,0\r");
}

TEST(TSniffTest, StreamWriteErrorIsReported) {
  TSniff table;
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  EXPECT_THROW(
      {
        try {
          table.WriteTable(out, 0, false);
        } catch (const std::runtime_error& error) {
          EXPECT_THAT(error.what(), testing::HasSubstr("write error"));
          throw;
        }
      },
      std::runtime_error);
}

class LoadTest : public testing::Test {
 protected:
  std::filesystem::path Write(const std::string& content) {
    testsupport::WriteFile(File, content);
    return File;
  }

  testsupport::TempDir Dir{"sniff-load"};
  const std::filesystem::path File = Dir / "traffic.txt";
};

// Last octet 255: refused only as the broadcast address of a network that
// holds it. A restored line makes a record through the same rule as a row.
TEST_F(LoadTest, BroadcastAddressesGetNoRecordButDotTwoFiftyFiveHostsDo) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> networks;
    bool api_mode;
    const char* host;
    bool counted;
  };
  const std::vector<std::pair<const char*, const char*>> lan = {{"192.168.20.0", "255.255.252.0"}};
  const Case cases[] = {
      {"x.21.255 is a host inside a /22", lan, false, "192.168.21.255", true},
      {"x.23.255 is the /22's broadcast", lan, false, "192.168.23.255", false},
      {"x.20.255 is the /24's broadcast", {{"192.168.20.0", "255.255.255.0"}}, false, "192.168.20.255", false},
      {"broadcast of a narrower network inside a wider one",
       {{"192.168.20.0", "255.255.252.0"}, {"192.168.21.0", "255.255.255.0"}}, false, "192.168.21.255", false},
      {"api mode, outside every network: last-octet rule", {{"10.0.0.0", "255.0.0.0"}}, true, "192.168.1.255",
       false},
      {"api mode without networks: last-octet rule", {}, true, "203.0.113.255", false},
      {"api mode, ordinary host", {}, true, "203.0.113.254", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSniff table;
    for (const auto& [network, mask] : c.networks) table.AddNetwork(network, mask);
    table.SetApiMode(c.api_mode);
    table.LoadFromFile(Write(std::string(common::kTableHeader) + "\r" + c.host + ",0,0,1,1\r"));
    EXPECT_EQ(table.HostCount(), c.counted ? 1 : 0);
  }
}

TEST_F(LoadTest, RestoresAddressAndTotalsOfEachLine) {
  const std::string header = "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r";
  struct Case {
    const char* name;
    std::string content;
    std::vector<Totals> totals;
  };
  const Case cases[] = {
      {"one host, speeds ignored", header + "192.168.20.15,60,100,734,991\r", {{"192.168.20.15", 734, 991}}},
      {"CR LF ends load as CR ends", "IP\r\n192.168.20.15,60,100,734,991\r\n10.0.0.1,0,0,1,2\r\n",
       {{"192.168.20.15", 734, 991}, {"10.0.0.1", 1, 2}}},
      {"any header line is skipped", "whatever\n10.0.0.1,0,0,1,2", {{"10.0.0.1", 1, 2}}},
      {".255 without a network holding it is skipped", header + "192.168.21.255,0,0,5,5\r10.0.0.1,0,0,1,2\r",
       {{"10.0.0.1", 1, 2}}},
      {"a total that is not a number restores 0", header + "10.0.0.1,0,0,abc,7\r", {{"10.0.0.1", 0, 7}}},
      {"total past 64 bits restores 0", header + "10.0.0.1,0,0,99999999999999999999,7\r", {{"10.0.0.1", 0, 7}}},
      {"blank lines make no record", header + "10.0.0.1,0,0,1,2\r\r\n\n10.0.0.2,0,0,3,4\r",
       {{"10.0.0.1", 1, 2}, {"10.0.0.2", 3, 4}}},
      {"file cut inside a line keeps what is readable", header + "10.0.0.1,0,0,1,2\r10.0.0.2,0,0,12",
       {{"10.0.0.1", 1, 2}, {"10.0.0.2", 12, 0}}},
      {"header only", header, {}},
      {"empty file", "", {}},
      {"the same address twice makes two records", header + "10.0.0.1,0,0,1,2\r10.0.0.1,0,0,3,4\r",
       {{"10.0.0.1", 1, 2}, {"10.0.0.1", 3, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSniff table;
    table.LoadFromFile(Write(c.content));
    EXPECT_EQ(AllTotals(table), c.totals);
    for (const LIP& host : table.CopyHosts()) EXPECT_EQ(host.SendAve.Average(0), 0);
  }
}

TEST_F(LoadTest, DotTwoFiftyFiveHostOfAWiderNetworkIsRestored) {
  TSniff table;
  table.AddNetwork("192.168.20.0", "255.255.252.0");
  table.LoadFromFile(Write("IP\r192.168.21.255,0,0,5,6\r192.168.23.255,0,0,7,8\r"));
  EXPECT_EQ(AllTotals(table), std::vector<Totals>({{"192.168.21.255", 5, 6}}));
}

TEST_F(LoadTest, BinaryAndHugeLinesNeitherCrashNorStopTheLoad) {
  std::string binary = "IP\r";
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 131) % 256);
  binary += "\r10.0.0.9,0,0,90,91\r";
  const std::string long_line = "IP\r" + std::string(100000, '7') + "," + std::string(100000, ',') + "\r10.0.0.9,0,0,90,91\r";
  for (const std::string& content : {binary, long_line}) {
    TSniff table;
    EXPECT_NO_THROW(table.LoadFromFile(Write(content)));
    const std::vector<Totals> all = AllTotals(table);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), Totals("10.0.0.9", 90, 91));
  }
}

TEST_F(LoadTest, MissingFileChangesNothingAndUnreadableFileThrows) {
  TSniff table;
  table.AddNetwork("10.0.0.0", "255.0.0.0");
  AddRows(table, {{"10.0.0.1", "8.8.8.8", 5}});
  table.LoadFromFile(Dir / "missing.txt");
  EXPECT_EQ(AllTotals(table).size(), 1u);

  const std::filesystem::path directory = Dir.Path() / "a_directory.txt";
  std::filesystem::create_directory(directory);
  try {
    table.LoadFromFile(directory);
    FAIL() << "a directory loaded as a file";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), testing::HasSubstr("a_directory.txt"));
  }
  EXPECT_EQ(AllTotals(table).size(), 1u);
}

}  // namespace
}  // namespace flowkeeper
