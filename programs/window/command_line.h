// SPDX-License-Identifier: MIT
//
// What the window program answers before its toolkit starts: its help, its
// version, and, where there is no display to open, why not and what reads
// without one. No toolkit here: they work on a terminal with no display.
#pragma once

#include <optional>
#include <string>

namespace lecport::window {

enum class Asked { Window, Help, Version };

// --help or --version anywhere among the arguments (argv, the program's
// name first); the window otherwise.
Asked askedOf(int argc, char* argv[]);

// --bancs URL, and the files its connection takes; as the watch's
// options are written, "--bancs URL" or "--bancs=URL".
struct BenchesRequest {
    std::optional<std::string> url;
    std::optional<std::string> credentials;
    std::optional<std::string> authorities;
};
BenchesRequest benchesRequestOf(int argc, char* argv[]);

std::string helpText();
std::string versionText();

// Whether the toolkit has a display to open: an X display, a Wayland
// one, or a platform named by QT_QPA_PLATFORM or -platform.
bool displayGiven(int argc, char* argv[]);
std::string noDisplayText();

} // namespace lecport::window
