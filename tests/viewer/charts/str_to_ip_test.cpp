// StrToIP of the viewer: address texts to series tags.
#include "viewer/charts/str_to_ip.h"

#include <gtest/gtest.h>

namespace flowlens {
namespace {

struct StrToIPCase {
  const char* Name;
  const char* Text;
  uint32_t Expected;
};

TEST(StrToIPTest, ReadsFieldsAsLowBytes) {
  const StrToIPCase cases[] = {
      {"plain address", "192.168.20.15", 0xC0A8140Fu},
      {"empty text reads as 192.168.1.1", "", 0xC0A80101u},
      {"Other", "0.0.0.0", 0u},
      {"all fields unreadable", "a.b.c.d", 0u},
      {"only low 8 bits kept", "10.0.1.256", 0x0A000100u},
      {"negative field wraps to its low byte", "10.0.0.-1", 0x0A0000FFu},
      {"missing field counts 0", "10.0.7", 0x0A000700u},
      {"fifth field ignored", "1.2.3.4.5", 0x01020304u},
      {"leading space is not an integer", " 1.2.3.4", 0x00020304u},
      {"trailing text is not an integer", "1.2.3.4x", 0x01020300u},
      {"out of 64-bit range is not an integer", "1.2.3.99999999999999999999", 0x01020300u},
      {"plus sign allowed", "+7.0.0.1", 0x07000001u},
      {"plus before minus is not an integer", "+-7.0.0.1", 0x00000001u},
      {"empty fields count 0", "..5.", 0x00000500u},
  };
  for (const StrToIPCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(StrToIP(c.Text), c.Expected);
  }
}

}  // namespace
}  // namespace flowlens
