// Reading sampling intervals in either byte order, and scaling bytes by a rate.
#include "service/flow/sampling.h"

#include <numeric>

namespace flowkeeper {
namespace {

bool Plausible(uint64_t interval) { return interval >= 1 && interval <= kMaxPlausibleInterval; }

}  // namespace

const char* SamplingSourceName(SamplingSource source) {
  switch (source) {
    case SamplingSource::Setting: return "setting";
    case SamplingSource::Record: return "records";
    case SamplingSource::OptionsData: return "options data";
    case SamplingSource::V5Header: return "v5 header";
    case SamplingSource::None: break;
  }
  return "none";
}

IntervalValue ReadSamplingInterval(std::span<const uint8_t> bytes) {
  IntervalValue value;
  if (bytes.empty() || bytes.size() > 8) return value;
  for (size_t i = 0; i < bytes.size(); ++i) {
    value.NetworkOrder = value.NetworkOrder << 8 | bytes[i];
    value.LittleEndian = value.LittleEndian << 8 | bytes[bytes.size() - 1 - i];
  }
  const bool network = Plausible(value.NetworkOrder);
  const bool little = Plausible(value.LittleEndian);
  if (value.NetworkOrder == 0) return value;  // "not sampled" said either way: nothing to take
  if (network && (!little || value.NetworkOrder == value.LittleEndian)) {
    value.Interval = value.NetworkOrder;
  } else if (little && !network) {
    value.Interval = value.LittleEndian;
    value.Reading = IntervalReading::LittleEndian;
  } else if (network) {
    value.Interval = value.NetworkOrder;
    value.Reading = IntervalReading::Ambiguous;
  } else {
    value.Reading = IntervalReading::Implausible;
  }
  return value;
}

std::optional<uint64_t> ScaleBytes(uint64_t octets, SamplingRate rate, uint64_t limit) {
  // Most exporters count every packet or sample 1 in N: no division, which is slow on 128 bits.
  if (rate.Sampled == 1) {
    uint64_t scaled = 0;
    if (__builtin_mul_overflow(octets, rate.Packets, &scaled) || scaled > limit) return std::nullopt;
    return scaled;
  }
  __extension__ using Wide = unsigned __int128;
  const Wide scaled = static_cast<Wide>(octets) * rate.Packets / rate.Sampled;
  if (scaled > limit) return std::nullopt;
  return static_cast<uint64_t>(scaled);
}

std::optional<SamplingRate> PacketIntervalRate(uint64_t interval, uint64_t space) {
  // Both are unsigned32 in the registry; wider values are no rate at all.
  if (interval == 0 || interval > UINT32_MAX || space > UINT32_MAX) return std::nullopt;
  const uint64_t packets = interval + space;
  const uint64_t common_factor = std::gcd(packets, interval);
  return SamplingRate{packets / common_factor, interval / common_factor};
}

}  // namespace flowkeeper
