// The viewer's StrToIP: address text to series tag.
#include "viewer/charts/str_to_ip.h"

#include "common/lenient_address.h"

namespace flowlens {
namespace {

constexpr std::string_view kEmptyAddress = "192.168.1.1";

}  // namespace

uint32_t StrToIP(std::string_view text) { return common::ReadAddressLeniently(text.empty() ? kEmptyAddress : text); }

}  // namespace flowlens
