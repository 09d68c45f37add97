// Fuzzes the parse of the router's "print detail" output into host-name entries and device pairs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/naming/device_listing.h"
#include "service/naming/print_detail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  flowkeeper::ParseEntries(output, "host-name");
  flowkeeper::EntryFromRecord("address", "name", flowkeeper::SpacesToCommas(output));
  flowkeeper::ParseNeighbours(output);
  flowkeeper::ParseIpv4Devices(output);
  return 0;
}
