// Per-host totals as the end-to-end tests read them.
#include "tests/e2e/host_totals.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace testsupport {

void PrintTo(const Totals& totals, std::ostream* out) { *out << totals.Sent << "/" << totals.Received; }

// The router simulator's own account: "ADDRESS SENT RECEIVED" lines.
TotalsByHost RouterTotals(const std::filesystem::path& file) {
  TotalsByHost totals;
  std::istringstream in(ReadFile(file));
  std::string address;
  Totals host;
  while (in >> address >> host.Sent >> host.Received) {
    if (host.Sent != 0 || host.Received != 0) totals[address] = host;
  }
  return totals;
}

// A snapshot file: header, then "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal" lines, each ended by CR.
// Fails the test when the file is torn.
TotalsByHost SnapshotTotals(const std::filesystem::path& file) {
  const std::string text = ReadFile(file);
  EXPECT_EQ(text.rfind("IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r", 0), 0u) << "torn header";
  EXPECT_TRUE(!text.empty() && text.back() == '\r') << "torn end";
  TotalsByHost totals;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line, '\r');
  while (std::getline(in, line, '\r')) {
    std::istringstream fields(line);
    std::string address, send_speed, receive_speed, sent, received;
    std::getline(fields, address, ',');
    std::getline(fields, send_speed, ',');
    std::getline(fields, receive_speed, ',');
    std::getline(fields, sent, ',');
    std::getline(fields, received, ',');
    EXPECT_FALSE(received.empty()) << "torn line " << line;
    if (received.empty()) continue;
    totals[address] = {std::stoll(sent), std::stoll(received)};
  }
  return totals;
}

}  // namespace testsupport
