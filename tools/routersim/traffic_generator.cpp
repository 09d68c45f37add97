// Simulated IP-accounting traffic of a LAN: hosts, their peers, and the rows of each read.
#include "tools/routersim/traffic_generator.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace flowkeeper::routersim {
namespace {

constexpr std::int64_t kEpochMs = 5000;
constexpr std::uint32_t kOutsideRanges[] = {0xCB007100, 0xC6336400, 0xC0000200};  // 203.0.113/24, 198.51.100/24, 192.0.2/24
constexpr std::uint32_t kDownloadPacket = 1400;
constexpr std::uint32_t kUploadPacket = 600;

std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// splitmix64: small, fast and the same on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : State(seed) {}
  std::uint64_t Next() { return Mix(State += 0x9E3779B97F4A7C15ull); }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  std::uint64_t Below(std::uint64_t n) { return Next() % n; }

 private:
  std::uint64_t State;
};

void AppendNumber(std::string& body, std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  body.append(digits, result.ptr);
}

}  // namespace

TrafficGenerator::TrafficGenerator(std::vector<std::uint32_t> hosts, const std::vector<Network>& networks,
                                   std::uint64_t seed)
    : HostAddresses(std::move(hosts)), Seed(seed) {
  std::vector<std::uint32_t> addresses = HostAddresses;
  for (std::uint32_t range : kOutsideRanges) {
    for (std::uint32_t last = 1; last < 255; ++last) {
      if (!AnyContains(networks, range + last)) addresses.push_back(range + last);
    }
  }
  const std::uint64_t host_count = HostAddresses.size();
  const std::uint64_t outside_count = addresses.size() - host_count;
  if (outside_count < 2) {
    throw std::invalid_argument("the networks cover the outside addresses 203.0.113.0/24, 198.51.100.0/24 and 192.0.2.0/24");
  }
  Endpoints.reserve(addresses.size());
  for (std::uint32_t address : addresses) {
    const std::string text = FormatAddress(address);
    Endpoint endpoint;
    text.copy(endpoint.Text.data(), text.size());
    endpoint.Length = static_cast<std::uint8_t>(text.size());
    Endpoints.push_back(endpoint);
  }

  Random random(Mix(seed));
  const std::uint64_t always_heavy = host_count == 0 ? 0 : random.Below(host_count);
  HostKinds.reserve(host_count);
  for (std::uint64_t h = 0; h < host_count; ++h) {
    const double u = random.Unit();
    const Kind kind = (u < 0.03 || h == always_heavy) ? Kind::kHeavy : u < 0.75 ? Kind::kLight : Kind::kIdle;
    HostKinds.push_back(kind);
    if (kind == Kind::kIdle) continue;
    const double download = kind == Kind::kHeavy ? 200e3 + random.Unit() * 1.8e6 : 500 + random.Unit() * 19.5e3;
    const double upload = download * (0.1 + random.Unit() * 0.3);
    const std::uint64_t peers = 1 + random.Below(3);
    const auto self = static_cast<std::uint32_t>(h);
    const auto owner = static_cast<std::int64_t>(h);
    for (std::uint64_t p = 0; p < peers; ++p) {
      const auto outside = static_cast<std::uint32_t>(host_count + random.Below(outside_count));
      Pairs.push_back({self, outside, owner, true, owner, upload / static_cast<double>(peers), kUploadPacket});
      Pairs.push_back({outside, self, owner, false, owner, download / static_cast<double>(peers), kDownloadPacket});
    }
    if (host_count > 1 && random.Unit() < 0.1) {
      const auto other = static_cast<std::uint32_t>((h + 1 + random.Below(host_count - 1)) % host_count);
      Pairs.push_back({self, other, -1, false, owner, download * 0.2, kDownloadPacket});
      Pairs.push_back({other, self, -1, false, owner, upload * 0.2, kUploadPacket});
    }
  }
  const auto first_outside = static_cast<std::uint32_t>(host_count);
  Pairs.push_back({first_outside, first_outside + 1, -1, false, -1, 2000, kUploadPacket});
}

double TrafficGenerator::ActivityFactor(std::int64_t owner, std::int64_t epoch) const {
  if (owner < 0) return 1;
  const double u = static_cast<double>(
                       Mix(Seed ^ Mix(static_cast<std::uint64_t>(owner) * 2 + 1) ^ Mix(static_cast<std::uint64_t>(epoch))) >> 11) *
                   0x1.0p-53;
  if (HostKinds[static_cast<std::size_t>(owner)] == Kind::kHeavy) return u < 0.2 ? 3 : 1;
  if (u < 0.5) return 0;
  return u > 0.95 ? 10 : 1;
}

void TrafficGenerator::AppendEndpoint(std::string& body, std::uint32_t endpoint) const {
  body.append(Endpoints[endpoint].Text.data(), Endpoints[endpoint].Length);
}

void TrafficGenerator::Read(std::int64_t elapsed_ms, bool malformed, std::string& body,
                            std::vector<Credit>& credits) {
  ++ReadCount;
  SimulatedMs += elapsed_ms;
  const std::int64_t epoch = SimulatedMs / kEpochMs;
  Random random(Mix(Seed ^ Mix(ReadCount)));
  // Most reads end their lines in CR LF, about one in four in LF alone.
  const std::string_view eol = random.Unit() < 0.25 ? "\n" : "\r\n";
  const double seconds = static_cast<double>(elapsed_ms) / 1000.0;
  const std::size_t middle = Pairs.size() / 2;
  // A host's pairs are consecutive, so its activity is worked out once per read.
  std::int64_t factor_owner = -2;
  double factor = 0;
  for (std::size_t i = 0; i < Pairs.size(); ++i) {
    if (malformed && i == middle) {
      AppendEndpoint(body, 0);
      body += ' ';
      AppendEndpoint(body, static_cast<std::uint32_t>(HostAddresses.size()));
      body += " 12x4 1";
      body += eol;
    }
    const Pair& pair = Pairs[i];
    if (pair.Owner != factor_owner) {
      factor_owner = pair.Owner;
      factor = ActivityFactor(pair.Owner, epoch);
    }
    const double jitter = 0.5 + random.Unit();
    auto bytes = static_cast<std::int64_t>(std::llround(pair.BytesPerSecond * seconds * jitter * factor));
    bytes -= bytes % Granularity;
    if (bytes <= 0) continue;
    AppendEndpoint(body, pair.Source);
    body += ' ';
    AppendEndpoint(body, pair.Destination);
    body += ' ';
    AppendNumber(body, bytes);
    body += ' ';
    AppendNumber(body, (bytes + pair.PacketSize - 1) / pair.PacketSize);
    body += eol;
    if (pair.Host >= 0) {
      credits.push_back({static_cast<std::uint32_t>(pair.Host), pair.HostSends ? bytes : 0,
                         pair.HostSends ? 0 : bytes});
    }
  }
}

}  // namespace flowkeeper::routersim
