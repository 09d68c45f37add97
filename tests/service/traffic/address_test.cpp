// Addresses written as dotted text (their reading is common::ReadAddressLeniently, tested in common/).
#include <gtest/gtest.h>

#include "service/traffic/address.h"

namespace flowkeeper {
namespace {

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(IPToStrTest, WritesFourDecimalOctetsWithoutLeadingZeros) {
  EXPECT_EQ(IPToStr(Ip(192, 168, 20, 15)), "192.168.20.15");
  EXPECT_EQ(IPToStr(0), "0.0.0.0");
  EXPECT_EQ(IPToStr(UINT32_MAX), "255.255.255.255");
  EXPECT_EQ(IPToStr(Ip(10, 0, 100, 7)), "10.0.100.7");
}

}  // namespace
}  // namespace flowkeeper
