// The section of Flowkeeper.ini that holds the service's settings, for every part that reads them.
#pragma once

#include <string_view>

namespace flowkeeper {

inline constexpr std::string_view kSettingsSection = "Settings";

}  // namespace flowkeeper
