// Sampled exports: how many packets each counted one stands for, read from a record's own bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace flowkeeper {

// The factor a sampled record's bytes are multiplied by, as a fraction:
// Packets passed for every Sampled packets counted. 1 in 100 is {100, 1};
// 3 counted then 2 skipped (IE 305 and 306) is {5, 3}.
struct SamplingRate {
  uint64_t Packets = 1;
  uint64_t Sampled = 1;

  double Value() const { return static_cast<double>(Packets) / static_cast<double>(Sampled); }
  bool operator==(const SamplingRate&) const = default;
};

// Where the rate in force for an exporter came from, most trusted first.
enum class SamplingSource {
  Setting,      // FlowSampling in Flowkeeper.ini: always wins
  Record,       // the record's own IE 34, IE 50, or IE 305 with 306
  OptionsData,  // the domain's options data
  V5Header,     // the NetFlow v5 header's sampling field
  None,         // nothing said: every packet counted
};

// What a sampled exporter's rate reads as in words: "records", "options data", ...
const char* SamplingSourceName(SamplingSource source);

// How a samplingInterval (IE 34) or samplerRandomInterval (IE 50) was read.
// Some exporters (RouterOS) write it little-endian, against the standard's
// network order. Neither order is sure for every value, so an order is taken
// only where one reading is plausible and the other is not.
enum class IntervalReading {
  NetworkOrder,  // plausible in network order only (or the same either way): the standard reading
  LittleEndian,  // plausible little-endian only: taken little-endian
  Ambiguous,     // plausible both ways: taken in network order
  Implausible,   // plausible neither way: not taken
};

// One in a million packets: no exporter samples more sparsely than this.
constexpr uint64_t kMaxPlausibleInterval = 1'000'000;

struct IntervalValue {
  uint64_t Interval = 0;  // the interval taken; 0 when none (absent, zero or implausible)
  IntervalReading Reading = IntervalReading::NetworkOrder;
  uint64_t NetworkOrder = 0;  // the value in either order, for the log
  uint64_t LittleEndian = 0;
};

// Reads an interval field of 1 to 8 bytes by the plausibility rule above.
IntervalValue ReadSamplingInterval(std::span<const uint8_t> bytes);

// `octets` times `rate`, rounded down; none when that exceeds `limit`.
std::optional<uint64_t> ScaleBytes(uint64_t octets, SamplingRate rate, uint64_t limit);

// The rate of IE 305 samplingPacketInterval (packets counted in a row) and
// IE 306 samplingPacketSpace (packets skipped after them), as RFC 7270
// defines them; none when `interval` is 0.
std::optional<SamplingRate> PacketIntervalRate(uint64_t interval, uint64_t space);

}  // namespace flowkeeper
