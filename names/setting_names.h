// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace lecport {

// How the program reaches the 8255, and "Clavier": one setting each, in one
// file, which an option overrides for one run. The file's place comes from
// the build.
inline constexpr std::string_view kSettingsFile = LECPORT_SETTINGS_FILE;
inline constexpr std::string_view kEightTwoFiveFiveKey = "8255";
inline constexpr std::string_view kEightTwoFiveFiveOption = "--8255";
inline constexpr std::string_view kKeyboardKey = "clavier";
inline constexpr std::string_view kKeyboardOption = "--clavier";
// Either setting's value for the processor's own instructions.
inline constexpr std::string_view kDirectRoute = "direct";
// "Clavier"'s value for the kernel's input layer, the default.
inline constexpr std::string_view kInputLayerRoute = "input";

// The option that asks for the watch, a reading with no window, instead of
// the window program: the launcher chooses the program by it, and the
// front by the same name, which the build gives both.
inline constexpr std::string_view kWatchOption = LECPORT_WATCH_OPTION;
// The watch with its options read from a file, one "key = value" a line,
// as a service starts it.
inline constexpr std::string_view kOptionsFileOption = LECPORT_OPTIONS_FILE_OPTION;

} // namespace lecport
