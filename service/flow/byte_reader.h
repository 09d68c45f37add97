// Bounds-checked reading of big-endian fields from a datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace flowkeeper {

// A cursor over a byte span. Every read checks the bytes left first: a read
// past the end returns 0, reads nothing and marks the reader failed, so a
// caller checks Failed() once after a group of reads. Not thread-safe.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : Bytes(bytes) {}

  size_t Left() const { return Bytes.size() - Offset; }
  size_t Position() const { return Offset; }
  bool Failed() const { return Fail; }

  // An unsigned big-endian number of `size` bytes (0 to 8).
  uint64_t Number(size_t size) {
    if (size > 8 || !Has(size)) return 0;
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) value = (value << 8) | Bytes[Offset + i];
    Offset += size;
    return value;
  }
  uint8_t U8() { return static_cast<uint8_t>(Number(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Number(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Number(4)); }

  // The next `size` bytes as a span of their own (empty when too few are left).
  std::span<const uint8_t> Take(size_t size) {
    if (!Has(size)) return {};
    std::span<const uint8_t> part = Bytes.subspan(Offset, size);
    Offset += size;
    return part;
  }
  void Skip(size_t size) { Take(size); }

 private:
  bool Has(size_t size) {
    if (size <= Left()) return true;
    Fail = true;
    return false;
  }

  std::span<const uint8_t> Bytes;
  size_t Offset = 0;
  bool Fail = false;
};

}  // namespace flowkeeper
