// SPDX-License-Identifier: MIT
//
// Which way the program reaches the 8255: the processor's own instructions,
// or the kernel's Comedi driver. One setting, in the settings file, which
// the window program's option overrides for one run. A bad setting never
// stops the program: it becomes a route that refuses the 8255 with the
// reason, so that "Clavier" still reads.
#pragma once

#include "comedi/comedi_bus.h"
#include "port/port_access.h"

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace lecport::settings {

class SettingError : public PortAccessError {
public:
    static constexpr const char* kMessage = "Réglage du 8255 invalide.";

    explicit SettingError(std::string reason);
};

struct DirectRoute {
    friend bool operator==(const DirectRoute&, const DirectRoute&) = default;
};

// The setting cannot be used: why, naming where it was read, and what it
// accepts.
struct InvalidRoute {
    std::string reason;
    friend bool operator==(const InvalidRoute&, const InvalidRoute&) = default;
};

using Route = std::variant<DirectRoute, comedi::Route, InvalidRoute>;

// Far more than any real settings file holds.
inline constexpr std::size_t kLargestSettingsFile = 64 * 1024;

// The settings file at that path; none means the direct route.
Route routeFromFile(const std::string& path);

// The option's value among the program's arguments (argv, the program's
// name first), the last one given; otherwise the file.
Route chooseRoute(const std::vector<std::string>& arguments, const std::string& file);

} // namespace lecport::settings
