// The one IPv4 reading: what it takes and what it refuses.
#include "common/dotted_address.h"

#include <gtest/gtest.h>

#include <optional>

namespace common {
namespace {

struct Case {
  const char* Name;
  const char* Text;
  std::optional<std::uint32_t> Address;
};

constexpr Case kCases[] = {
    {"plain address", "192.168.20.1", 0xC0A81401},
    {"lowest", "0.0.0.0", 0},
    {"highest", "255.255.255.255", 0xFFFFFFFF},
    {"leading zero read as decimal, not octal", "192.168.020.1", 0xC0A81401},
    {"three-digit zeros", "010.000.000.009", 0x0A000009},
    {"four digits even when small", "192.168.0020.1", std::nullopt},
    {"octet above 255", "192.168.256.1", std::nullopt},
    {"three fields", "192.168.20", std::nullopt},
    {"five fields", "192.168.20.1.5", std::nullopt},
    {"empty field", "192..20.1", std::nullopt},
    {"trailing dot", "192.168.20.1.", std::nullopt},
    {"sign", "192.168.+20.1", std::nullopt},
    {"minus", "192.168.-1.1", std::nullopt},
    {"hexadecimal", "0xC0.168.20.1", std::nullopt},
    {"blank inside", "192.168. 20.1", std::nullopt},
    {"trailing blank", "192.168.20.1 ", std::nullopt},
    {"port attached", "192.168.20.1:80", std::nullopt},
    {"empty", "", std::nullopt},
    {"one number", "3232240641", std::nullopt},
};

TEST(ParseDottedAddressTest, ReadsFourDecimalOctetsOnly) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ParseDottedAddress(c.Text), c.Address) << c.Text;
  }
}

}  // namespace
}  // namespace common
