// Tests of the router simulator's parts: networks, options, routing, traffic rows and the totals ledger.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/fields.h"
#include "tools/routersim/networks.h"
#include "tools/routersim/options.h"
#include "tools/routersim/site.h"
#include "tools/routersim/totals_ledger.h"
#include "tools/routersim/traffic_generator.h"
#include "tests/support/temp_dir.h"

namespace flowkeeper::routersim {
namespace {

struct Row {
  std::uint32_t Source = 0;
  std::uint32_t Destination = 0;
  std::int64_t Bytes = 0;
  std::int64_t Packets = 0;
};

// Splits at CR, LF or CR LF and parses each row strictly; a bad row fails the test.
std::vector<Row> ParseRows(std::string_view body) {
  std::vector<Row> rows;
  while (!body.empty()) {
    std::size_t end = body.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      ADD_FAILURE() << "last row has no line break";
      end = body.size();
    }
    const std::string_view line = body.substr(0, end);
    const bool crlf = body.substr(end).starts_with("\r\n");
    body.remove_prefix(std::min(body.size(), end + (crlf ? 2 : 1)));
    EXPECT_EQ(common::CountFields(line, ' '), 4) << line;
    Row row;
    row.Source = ParseAddress(common::ExtractField(line, ' ', 0));
    row.Destination = ParseAddress(common::ExtractField(line, ' ', 1));
    row.Bytes = std::stoll(std::string(common::ExtractField(line, ' ', 2)));
    row.Packets = std::stoll(std::string(common::ExtractField(line, ' ', 3)));
    EXPECT_EQ(std::to_string(row.Bytes), common::ExtractField(line, ' ', 2)) << line;
    rows.push_back(row);
  }
  return rows;
}

std::vector<Network> DefaultNetworks() { return ParseNetworks("192.168.20.0/255.255.252.0"); }

TEST(RoutersimNetworks, ParsesListsAndRefusesBadOnes) {
  struct Case {
    const char* Name;
    const char* Text;
    bool Valid;
  };
  const Case cases[] = {
      {"dotted mask", "192.168.20.0/255.255.252.0", true},
      {"prefix length", "10.0.0.0/8", true},
      {"two networks", "192.168.20.0/255.255.252.0,10.1.0.0/16", true},
      {"host bits are cleared", "192.168.20.77/255.255.255.0", true},
      {"empty list", "", false},
      {"no mask", "192.168.20.0", false},
      {"octet over 255", "192.168.300.0/24", false},
      {"three octets", "192.168.20/24", false},
      {"trailing dot", "192.168.20.0./24", false},
      {"non-contiguous mask", "192.168.20.0/255.0.255.0", false},
      {"prefix over 32", "192.168.20.0/33", false},
      {"overlapping networks", "192.168.20.0/22,192.168.21.0/24", false},
      {"empty item", "10.0.0.0/8,", true},  // a separator at the very end adds no field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Valid) {
      EXPECT_NO_THROW(ParseNetworks(c.Text));
    } else {
      EXPECT_THROW(ParseNetworks(c.Text), std::invalid_argument);
    }
  }
  const std::vector<Network> networks = ParseNetworks("192.168.20.77/255.255.255.0");
  EXPECT_EQ(FormatAddress(networks[0].Address), "192.168.20.0");
}

TEST(RoutersimNetworks, PlacesHostsNeverOnNetworkOrBroadcastAddresses) {
  struct Case {
    const char* Name;
    const char* Networks;
    std::uint64_t Count;
  };
  const Case cases[] = {
      {"default /22 with 50 hosts", "192.168.20.0/255.255.252.0", 50},
      {"/22 full", "192.168.20.0/255.255.252.0", 1022},
      {"/30 full", "10.0.0.0/30", 2},
      {"small and large networks", "10.0.0.0/30,192.168.20.0/22", 900},
      {"a hundred thousand hosts", "10.0.0.0/255.254.0.0", 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<Network> networks = ParseNetworks(c.Networks);
    const std::vector<std::uint32_t> hosts = PlaceHosts(networks, c.Count);
    ASSERT_EQ(hosts.size(), c.Count);
    EXPECT_TRUE(std::is_sorted(hosts.begin(), hosts.end()));
    EXPECT_EQ(std::set<std::uint32_t>(hosts.begin(), hosts.end()).size(), hosts.size());
    for (std::uint32_t host : hosts) {
      const auto network = std::find_if(networks.begin(), networks.end(),
                                        [host](const Network& n) { return n.Contains(host); });
      ASSERT_NE(network, networks.end()) << FormatAddress(host);
      EXPECT_NE(host, network->Address) << FormatAddress(host);
      EXPECT_NE(host, network->Address | ~network->Mask) << FormatAddress(host);
    }
  }
  // Inner .255 and .0 addresses are hosts of a /22 and come first.
  const std::vector<std::uint32_t> two = PlaceHosts(DefaultNetworks(), 2);
  EXPECT_EQ(FormatAddress(two[0]), "192.168.20.255");
  EXPECT_EQ(FormatAddress(two[1]), "192.168.21.0");
  // Two networks share the hosts.
  const std::vector<std::uint32_t> shared = PlaceHosts(ParseNetworks("10.0.0.0/24,10.0.1.0/24"), 10);
  EXPECT_EQ(std::count_if(shared.begin(), shared.end(), [](std::uint32_t a) { return (a >> 8 & 255) == 0; }), 5);
  EXPECT_THROW(PlaceHosts(DefaultNetworks(), 1023), std::invalid_argument);
}

std::vector<const char*> Arguments(std::initializer_list<const char*> list) { return list; }

TEST(RoutersimOptions, ParsesEveryOption) {
  const auto arguments = Arguments({"--port", "8080", "--hosts=100000", "--networks", "10.0.0.0/15", "--user", "admin",
                                    "--password", "secret", "--fault", "malformed", "--connection-close", "--seed",
                                    "7", "--totals-file", "/tmp/t", "--step-ms", "250"});
  const Options options = ParseOptions(arguments);
  EXPECT_EQ(options.Port, 8080);
  EXPECT_EQ(options.Hosts, 100000u);
  ASSERT_EQ(options.Networks.size(), 1u);
  EXPECT_EQ(options.User, "admin");
  EXPECT_EQ(options.Password, "secret");
  EXPECT_EQ(options.FaultKind, Fault::kMalformed);
  EXPECT_TRUE(options.ConnectionClose);
  EXPECT_EQ(options.Seed, 7u);
  EXPECT_EQ(options.TotalsFile, "/tmp/t");
  EXPECT_EQ(options.StepMs, 250);

  const Options defaults = ParseOptions({});
  EXPECT_EQ(defaults.Port, 0);
  EXPECT_EQ(defaults.Hosts, 50u);
  EXPECT_EQ(FormatAddress(defaults.Networks.at(0).Address), "192.168.20.0");
  EXPECT_EQ(FormatAddress(defaults.Networks.at(0).Mask), "255.255.252.0");
  EXPECT_EQ(defaults.FaultKind, Fault::kNone);
  EXPECT_EQ(defaults.Seed, 1u);
  EXPECT_FALSE(defaults.StepMs);
}

TEST(RoutersimOptions, RefusesBadOptionsWithASentence) {
  struct Case {
    const char* Name;
    std::vector<const char*> Arguments;
    const char* Says;
  };
  const Case cases[] = {
      {"unknown option", {"--colour"}, "unknown option '--colour'"},
      {"missing value", {"--port"}, "option --port needs a value"},
      {"port too large", {"--port", "65536"}, "from 0 to 65535, not '65536'"},
      {"negative hosts", {"--hosts", "-3"}, "needs a whole number"},
      {"zero hosts", {"--hosts", "0"}, "needs a whole number from 1"},
      {"hosts not a number", {"--hosts", "12x"}, "not '12x'"},
      {"hosts do not fit", {"--hosts", "2000"}, "does not fit in the networks, which hold 1022"},
      {"unknown fault", {"--fault", "explode"}, "unknown fault 'explode'"},
      {"flag with value", {"--connection-close=yes"}, "takes no value"},
      {"bad network", {"--networks", "10.0.0.0/255.0.255.0"}, "not a valid network mask"},
      {"empty totals file", {"--totals-file", ""}, "needs a file name"},
      {"sampling without flows", {"--sampling", "10"}, "option --sampling needs --flow"},
      {"sampling past the v5 header", {"--flow", "127.0.0.1:9", "--flow-version", "5", "--sampling", "20000"},
       "at most 16383 with --flow-version 5"},
      {"sampling zero", {"--flow", "127.0.0.1:9", "--sampling", "0"}, "from 1 to 1000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      ParseOptions(c.Arguments);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.Says), std::string::npos) << error.what();
    }
  }
}

TEST(RoutersimSite, RoutesPathsAndChecksCredentials) {
  Options options = ParseOptions({});
  options.User = "admin";
  options.Password = "pa:ss";
  struct Case {
    const char* Name;
    bool IsGet;
    const char* Target;
    const char* Authorization;
    Answer Expected;
  };
  // "YWRtaW46cGE6c3M=" is admin:pa:ss, "YWRtaW46d3Jvbmc=" is admin:wrong, "Og==" is ":".
  const Case cases[] = {
      {"accounting without credentials", true, "/accounting/ip.cgi", "", Answer::kRows},
      {"accounting with any credentials", true, "/accounting/ip.cgi", "Basic Og==", Answer::kRows},
      {"accounting with a query", true, "/accounting/ip.cgi?x=1", "", Answer::kRows},
      {"api with the credentials", true, "/api/traffic/data", "Basic YWRtaW46cGE6c3M=", Answer::kRows},
      {"api scheme in any case", true, "/api/traffic/data", "basic YWRtaW46cGE6c3M=", Answer::kRows},
      {"api without credentials", true, "/api/traffic/data", "", Answer::kUnauthorized},
      {"api with a wrong password", true, "/api/traffic/data", "Basic YWRtaW46d3Jvbmc=", Answer::kUnauthorized},
      {"api with empty credentials", true, "/api/traffic/data", "Basic Og==", Answer::kUnauthorized},
      {"api with bad base64", true, "/api/traffic/data", "Basic YWRta!46cGE6c3M=", Answer::kUnauthorized},
      {"api with another scheme", true, "/api/traffic/data", "Bearer YWRtaW46cGE6c3M=", Answer::kUnauthorized},
      {"other path", true, "/", "", Answer::kNotFound},
      {"post to accounting", false, "/accounting/ip.cgi", "", Answer::kMethodNotAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Route(c.IsGet, c.Target, c.Authorization, options), c.Expected);
  }
  // Without --user/--password the API path wants the empty name and password.
  EXPECT_EQ(Route(true, "/api/traffic/data", "Basic Og==", ParseOptions({})), Answer::kRows);
  options.FaultKind = Fault::kUnauthorized;
  EXPECT_EQ(Route(true, "/accounting/ip.cgi", "", options), Answer::kUnauthorized);
}

// Credits must equal the monitored side of the rows: sent to or received from outside addresses.
TEST(RoutersimTrafficGenerator, CreditsMatchTheMonitoredSideOfTheRows) {
  const std::vector<Network> networks = DefaultNetworks();
  TrafficGenerator generator(PlaceHosts(networks, 200), networks, 3);
  std::map<std::uint32_t, std::pair<std::int64_t, std::int64_t>> from_rows;
  std::map<std::uint32_t, std::pair<std::int64_t, std::int64_t>> from_credits;
  int internal_rows = 0;
  int outside_only_rows = 0;
  std::set<std::string> endings;
  for (int read = 0; read < 20; ++read) {
    std::string body;
    std::vector<Credit> credits;
    generator.Read(1000, false, body, credits);
    endings.insert(body.find("\r\n") != std::string::npos ? "CRLF" : "LF");
    for (const Row& row : ParseRows(body)) {
      EXPECT_GT(row.Bytes, 0);
      EXPECT_GT(row.Packets, 0);
      const bool source_in = AnyContains(networks, row.Source);
      const bool destination_in = AnyContains(networks, row.Destination);
      internal_rows += source_in && destination_in;
      outside_only_rows += !source_in && !destination_in;
      if (source_in && !destination_in) from_rows[row.Source].first += row.Bytes;
      if (destination_in && !source_in) from_rows[row.Destination].second += row.Bytes;
    }
    for (const Credit& credit : credits) {
      auto& totals = from_credits[generator.Hosts().at(credit.Host)];
      totals.first += credit.Sent;
      totals.second += credit.Received;
    }
  }
  EXPECT_EQ(from_rows, from_credits);
  EXPECT_GT(internal_rows, 0);
  EXPECT_GT(outside_only_rows, 0);
  EXPECT_EQ(endings.size(), 2u) << "reads mix CR LF and LF endings";
  // Some hosts are heavy, many light, some never seen.
  EXPECT_LT(from_rows.size(), 200u);
  EXPECT_GT(from_rows.size(), 100u);
}

TEST(RoutersimTrafficGenerator, SameSeedAndStepsGiveTheSameRows) {
  const std::vector<Network> networks = DefaultNetworks();
  const auto reads = [&](std::uint64_t seed) {
    TrafficGenerator generator(PlaceHosts(networks, 50), networks, seed);
    std::string body;
    std::vector<Credit> credits;
    for (int read = 0; read < 5; ++read) generator.Read(700, false, body, credits);
    return body;
  };
  EXPECT_EQ(reads(1), reads(1));
  EXPECT_NE(reads(1), reads(2));
}

TEST(RoutersimTrafficGenerator, TrafficGrowsWithElapsedTime) {
  const std::vector<Network> networks = DefaultNetworks();
  const auto total_bytes = [&](std::int64_t elapsed_ms) {
    TrafficGenerator generator(PlaceHosts(networks, 50), networks, 1);
    std::string body;
    std::vector<Credit> credits;
    generator.Read(elapsed_ms, false, body, credits);
    std::int64_t sum = 0;
    for (const Row& row : ParseRows(body)) sum += row.Bytes;
    return sum;
  };
  EXPECT_EQ(total_bytes(0), 0);
  EXPECT_GT(total_bytes(4000), 3 * total_bytes(1000));
}

TEST(RoutersimTrafficGenerator, MalformedReadCarriesOneUncreditedBadRowInTheMiddle) {
  const std::vector<Network> networks = DefaultNetworks();
  TrafficGenerator clean(PlaceHosts(networks, 50), networks, 5);
  TrafficGenerator faulty(PlaceHosts(networks, 50), networks, 5);
  std::string clean_body, faulty_body;
  std::vector<Credit> clean_credits, faulty_credits;
  clean.Read(1000, false, clean_body, clean_credits);
  faulty.Read(1000, true, faulty_body, faulty_credits);
  const std::size_t bad = faulty_body.find(" 12x4 1");
  ASSERT_NE(bad, std::string::npos);
  EXPECT_EQ(faulty_body.find(" 12x4 ", bad + 1), std::string::npos);
  EXPECT_GT(bad, faulty_body.size() / 5);
  EXPECT_LT(bad, faulty_body.size() * 4 / 5);
  // Without the bad row the body and the credits are those of a clean read.
  const std::size_t line_start = faulty_body.rfind('\n', bad) + 1;
  const std::size_t line_end = faulty_body.find('\n', bad) + 1;
  faulty_body.erase(line_start, line_end - line_start);
  EXPECT_EQ(faulty_body, clean_body);
  EXPECT_EQ(faulty_credits.size(), clean_credits.size());
}

TEST(RoutersimTotalsLedger, RendersSeenHostsSortedAndReplacesTheFile) {
  const std::vector<std::uint32_t> hosts = {ParseAddress("192.168.20.9"), ParseAddress("192.168.20.10"),
                                            ParseAddress("192.168.21.255")};
  TotalsLedger ledger(hosts);
  ledger.Add({{2, 5, 0}, {0, 0, 7}, {2, 1, 3}});
  EXPECT_EQ(ledger.Render(), "192.168.20.9 0 7\n192.168.21.255 6 3\n");

  const testsupport::TempDir temp("routersim-ledger");
  const std::filesystem::path& folder = temp.Path();
  const std::filesystem::path file = folder / "totals.txt";
  ledger.WriteFile(file);
  ledger.Add({{1, 100, 200}});
  ledger.WriteFile(file);
  EXPECT_EQ(testsupport::ReadFile(file), "192.168.20.9 0 7\n192.168.20.10 100 200\n192.168.21.255 6 3\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1)
      << "no temporary file is left behind";
  try {
    ledger.WriteFile(folder / "missing" / "totals.txt");
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("cannot create totals file"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace flowkeeper::routersim
