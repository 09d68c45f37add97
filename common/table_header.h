// The first line of every table text: the snapshot file, the pages and what the viewer reads.
#pragma once

#include <string_view>

namespace common {

inline constexpr std::string_view kTableHeader = "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal";

}  // namespace common
