// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace lecport {

// How the program reaches the 8255 is one setting, in one file, which an
// option overrides for one run. The file's place comes from the build.
inline constexpr std::string_view kSettingsFile = LECPORT_SETTINGS_FILE;
inline constexpr std::string_view kRouteKey = "8255";
inline constexpr std::string_view kRouteOption = "--8255";
// The setting's value for the processor's own instructions.
inline constexpr std::string_view kDirectRoute = "direct";

} // namespace lecport
