// What a correct monitor must have counted: per-host bytes sent to and received from outside addresses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/routersim/traffic_generator.h"

namespace flowkeeper::routersim {

// Sums the credits of every served read. Not thread-safe: one caller at a time
// (the server's single thread).
class TotalsLedger {
 public:
  // REQUIRES: `hosts` sorted ascending (TrafficGenerator::Hosts()).
  explicit TotalsLedger(std::vector<std::uint32_t> hosts);

  // REQUIRES: every credit's Host < number of hosts.
  void Add(const std::vector<Credit>& credits);

  // One line "ADDRESS SENT RECEIVED\n" per host that has been credited at
  // least once (a monitor has a record only for hosts it has seen), sorted by
  // numeric address.
  std::string Render() const;

  // Writes Render() to `path` atomically with common::ReplaceFile (a temporary
  // file beside it, flushed to disk, then renamed over it). Throws
  // std::runtime_error naming the file and the cause.
  void WriteFile(const std::filesystem::path& path) const;

  // Adds `credits`, then writes the totals to `path` unless it is empty; a
  // failed write is reported on standard error and the next commit tries again.
  void Commit(const std::vector<Credit>& credits, const std::filesystem::path& path);

 private:
  struct Totals {
    std::int64_t Sent = 0;
    std::int64_t Received = 0;
    bool Seen = false;
  };
  std::vector<std::uint32_t> HostAddresses;
  std::vector<Totals> HostTotals;
};

}  // namespace flowkeeper::routersim
