// SPDX-License-Identifier: MIT
//
// A file of settings, one "key = value" a line, "#" comments, as Debian's
// configuration files write them: read whole within a bound, then cut into
// its lines. Both the routes' settings file and the watch's options files
// are read so; each says in its own words what is wrong with one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lecport::settings {

// Far more than any real settings file holds.
inline constexpr std::size_t kLargestSettingsFile = std::size_t{64} * 1024;

struct SettingsText {
    std::optional<std::string> text; // none where it could not be read
    bool missing = false; // nothing at the path
    int error = 0; // errno, where reading failed
    std::string notAFile; // else what stands there: "un dossier", "plus de 64 Kio"
};

// Opened without waiting, so that a named pipe with no writer never holds
// the program back.
SettingsText readSettingsText(const std::string& path);

// A line that is neither blank nor a comment.
struct SettingsLine {
    int number; // from 1
    std::string_view key;
    std::string_view value;
    bool hasEquals; // otherwise key is the whole line
};

std::vector<SettingsLine> settingsLines(std::string_view text);

} // namespace lecport::settings
