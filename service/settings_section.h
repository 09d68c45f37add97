// The section of Flowkeeper.ini that holds the service's settings, for every part that reads them.
#pragma once

#include <string_view>

namespace flowkeeper {

inline constexpr std::string_view kSettingsSection = "Settings";
// The main router's name (setting RouterName) when none is given.
inline constexpr std::string_view kDefaultRouterName = "main";

}  // namespace flowkeeper
