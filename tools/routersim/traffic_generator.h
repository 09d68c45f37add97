// Simulated IP-accounting traffic: per-pair byte counts since the previous read, as a router keeps them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/routersim/networks.h"

namespace flowkeeper::routersim {

// Bytes of one served row that a correct monitor credits to a monitored host.
struct Credit {
  std::uint32_t Host = 0;  // index into TrafficGenerator::Hosts()
  std::int64_t Sent = 0;
  std::int64_t Received = 0;
};

// Holds the simulated hosts and the address pairs between which they talk,
// and produces the accounting rows of each read. Traffic model: about 3% of
// the hosts are heavy (always on, hundreds of KB/s), about a quarter idle
// (never seen), the rest light (a few KB/s, on in half of the 5-second
// epochs); any active host may burst for an epoch. Each active host talks to
// one to three outside addresses in both directions (documentation ranges
// 203.0.113.0/24, 198.51.100.0/24, 192.0.2.0/24), some also to another
// monitored host, and one pair is between two outside addresses.
// Deterministic: the rows depend only on the seed, the number of reads so
// far and the elapsed times passed in. Not thread-safe: one caller at a time.
class TrafficGenerator {
 public:
  // REQUIRES: `hosts` sorted, distinct, all inside `networks`.
  // Throws std::invalid_argument when the networks cover every outside address.
  TrafficGenerator(std::vector<std::uint32_t> hosts, const std::vector<Network>& networks,
                   std::uint64_t seed);

  // Appends to `body` the rows of the traffic in `elapsed_ms` since the
  // previous read ("SRC DST BYTES PACKETS", one per line, all lines ending in
  // CR LF or all in LF) and appends one Credit per row with a monitored side.
  // Pairs without traffic give no row. With `malformed`, one extra row whose
  // byte count is "12x4" goes in the middle; it is credited to no one.
  void Read(std::int64_t elapsed_ms, bool malformed, std::string& body, std::vector<Credit>& credits);

  // Rounds every row's byte count down to a whole multiple of `bytes` (a row left empty is
  // not served), so that a sampled export divides it exactly. Default 1.
  void SetGranularity(std::uint32_t bytes) { Granularity = bytes; }

  const std::vector<std::uint32_t>& Hosts() const { return HostAddresses; }
  std::size_t PairCount() const { return Pairs.size(); }

 private:
  enum class Kind : std::uint8_t { kIdle, kLight, kHeavy };
  struct Endpoint {
    std::array<char, 16> Text{};
    std::uint8_t Length = 0;
  };
  struct Pair {
    std::uint32_t Source = 0;       // index into Endpoints
    std::uint32_t Destination = 0;  // index into Endpoints
    std::int64_t Host = -1;         // monitored host credited, or -1
    bool HostSends = false;         // the credited host is the source
    std::int64_t Owner = -1;        // host whose activity drives the pair, or -1 (always on)
    double BytesPerSecond = 0;
    std::uint32_t PacketSize = 1000;
  };

  double ActivityFactor(std::int64_t owner, std::int64_t epoch) const;
  void AppendEndpoint(std::string& body, std::uint32_t endpoint) const;

  std::vector<std::uint32_t> HostAddresses;
  std::vector<Kind> HostKinds;
  std::vector<Endpoint> Endpoints;  // the hosts first, then the outside addresses
  std::vector<Pair> Pairs;
  std::uint64_t Seed;
  std::uint64_t ReadCount = 0;
  std::int64_t SimulatedMs = 0;
  std::int64_t Granularity = 1;
};

}  // namespace flowkeeper::routersim
