// Builds NetFlow v5, v9 and IPFIX datagrams byte by byte for the decoder's tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace flowkeeper::test {

using Bytes = std::vector<uint8_t>;

// Appends `value` big-endian in `size` bytes.
inline Bytes& Put(Bytes& out, uint64_t value, int size) {
  for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(shift < 64 ? static_cast<uint8_t>(value >> shift) : uint8_t{0});
  }
  return out;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A set: id, length (header included, or `lying_length` when not 0), body.
inline Bytes Set(uint16_t id, const Bytes& body, uint16_t lying_length = 0) {
  const size_t length = lying_length != 0 ? lying_length : body.size() + 4;
  Bytes out = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), static_cast<uint8_t>(length >> 8),
               static_cast<uint8_t>(length)};
  for (uint8_t byte : body) out.push_back(byte);
  return out;
}

// Template record body: id, field count, then (id, length) pairs; an id
// with the top bit set gets enterprise number 9 after it.
inline Bytes TemplateRecord(uint16_t id, std::initializer_list<std::pair<uint16_t, uint16_t>> fields) {
  Bytes out;
  Put(out, id, 2);
  Put(out, fields.size(), 2);
  for (const auto& [field, length] : fields) {
    Put(Put(out, field, 2), length, 2);
    if ((field & 0x8000) != 0) Put(out, 9, 4);
  }
  return out;
}

inline Bytes Ipfix(uint32_t sequence, uint32_t domain, const Bytes& sets) {
  Bytes out;
  Put(out, 10, 2);
  Put(out, sets.size() + 16, 2);
  Put(out, 0x5F000000, 4);
  Put(out, sequence, 4);
  Put(out, domain, 4);
  out.insert(out.end(), sets.begin(), sets.end());
  return out;
}

inline Bytes V9(uint32_t sequence, uint32_t source_id, const Bytes& sets) {
  Bytes out;
  Put(out, 9, 2);
  Put(out, 1, 2);
  Put(out, 1000, 4);
  Put(out, 0x5F000000, 4);
  Put(out, sequence, 4);
  Put(out, source_id, 4);
  out.insert(out.end(), sets.begin(), sets.end());
  return out;
}

struct V5Flow {
  uint32_t Source;
  uint32_t Destination;
  uint32_t Bytes;
  uint32_t First = 0;  // the header's uptime at the first and the last packet
  uint32_t Last = 0;
};

inline Bytes V5(uint32_t sequence, uint16_t sampling, std::initializer_list<V5Flow> flows) {
  Bytes out;
  Put(out, 5, 2);
  Put(out, flows.size(), 2);
  Put(out, 0, 12);
  Put(out, sequence, 4);
  Put(out, 0, 2);
  Put(out, sampling, 2);
  for (const V5Flow& flow : flows) {
    Put(Put(Put(out, flow.Source, 4), flow.Destination, 4), 0, 12);
    Put(Put(Put(Put(out, flow.Bytes, 4), flow.First, 4), flow.Last, 4), 0, 16);
  }
  return out;
}

}  // namespace flowkeeper::test
