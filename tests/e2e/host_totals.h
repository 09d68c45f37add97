// Per-host totals as the end-to-end tests read them: from the service's snapshot file and the router simulator's ledger.
#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <string>

namespace testsupport {

struct Totals {
  long long Sent = 0;
  long long Received = 0;
  bool operator==(const Totals&) const = default;
};
using TotalsByHost = std::map<std::string, Totals>;

void PrintTo(const Totals& totals, std::ostream* out);

// The router simulator's own account: "ADDRESS SENT RECEIVED" lines; hosts
// that moved nothing are left out.
TotalsByHost RouterTotals(const std::filesystem::path& file);

// A snapshot file: header, then "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal"
// lines, each ended by CR. Fails the calling test when the file is torn.
TotalsByHost SnapshotTotals(const std::filesystem::path& file);

}  // namespace testsupport
