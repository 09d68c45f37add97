// The lenient reading of dotted addresses: every text gives an address.
#include "common/lenient_address.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace common {
namespace {

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(ReadAddressLenientlyTest, ReadsFourFieldsAsLowBytesAndNeverFails) {
  struct Case {
    const char* name;
    const char* text;
    uint32_t address;
  };
  const Case cases[] = {
      {"dotted quad", "192.168.20.15", Ip(192, 168, 20, 15)},
      {"three octets leave the last 0", "192.168.1", Ip(192, 168, 1, 0)},
      {"octet past 255 keeps its low 8 bits", "10.0.0.300", Ip(10, 0, 0, 44)},
      {"empty text", "", 0},
      {"empty fields give 0", "..5.", Ip(0, 0, 5, 0)},
      {"fields after the fourth are ignored", "1.2.3.4.5", Ip(1, 2, 3, 4)},
      {"empty field gives 0", "1..3.4", Ip(1, 0, 3, 4)},
      {"non-numeric field gives 0", "1.x.3.4", Ip(1, 0, 3, 4)},
      {"trailing junk makes the field 0", "1.2.3.4x", Ip(1, 2, 3, 0)},
      {"blank inside a field makes it 0", "1.2. 3.4", Ip(1, 2, 0, 4)},
      {"leading blank makes the field 0", " 1.2.3.4", Ip(0, 2, 3, 4)},
      {"negative keeps its low 8 bits", "1.2.3.-1", Ip(1, 2, 3, 255)},
      {"plus sign allowed", "+7.0.0.1", Ip(7, 0, 0, 1)},
      {"plus before minus is not an integer", "+-7.0.0.1", Ip(0, 0, 0, 1)},
      {"plus alone is not an integer", "1.+.3.4", Ip(1, 0, 3, 4)},
      {"number past 64 bits gives 0", "1.2.3.99999999999999999999", Ip(1, 2, 3, 0)},
      {"18 digits", "1.2.3.100000000000000255", Ip(1, 2, 3, 255)},
      {"19 digits within 64 bits", "1.2.3.1000000000000000255", Ip(1, 2, 3, 1000000000000000255ULL & 255)},
      {"leading zeros are decimal", "010.002.003.004", Ip(10, 2, 3, 4)},
      {"binary bytes give 0", "\x01\xff.\x80.7.8", Ip(0, 0, 7, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAddressLeniently(c.text), c.address);
  }
}

}  // namespace
}  // namespace common
