// SPDX-License-Identifier: MIT
//
// Which ways the program reaches the hardware: the 8255 through the
// processor's own instructions or the kernel's Comedi driver, and
// "Clavier" through the kernel's input layer or the processor's
// instructions. One setting each, in the settings file, which the window
// program's options override for one run. A bad setting never stops the
// program: it becomes a route that refuses its ports with the reason, so
// that the others still read.
#pragma once

#include "comedi/comedi_route.h"
#include "polling/port_bus.h"
#include "settings/settings_text.h"

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace lecport::settings {

class SettingError : public PortAccessError {
public:
    static constexpr const char* kEightTwoFiveFiveMessage = "Réglage du 8255 invalide.";
    static constexpr const char* kKeyboardMessage = "Réglage du clavier invalide.";

    SettingError(const char* message, std::string reason);
};

// The processor's own instructions.
struct DirectRoute {
    friend bool operator==(const DirectRoute&, const DirectRoute&) = default;
};

// "Clavier" rebuilt from the kernel's input layer, which reads the keyboard
// controller itself: the default.
struct InputLayerRoute {
    friend bool operator==(const InputLayerRoute&, const InputLayerRoute&) = default;
};

// The setting cannot be used: why, naming where it was read, and what it
// accepts.
struct InvalidRoute {
    std::string reason;
    friend bool operator==(const InvalidRoute&, const InvalidRoute&) = default;
};

using Route = std::variant<DirectRoute, comedi::Route, InvalidRoute>;
using KeyboardRoute = std::variant<InputLayerRoute, DirectRoute, InvalidRoute>;

struct Routes {
    Route eightTwoFiveFive = DirectRoute{};
    KeyboardRoute keyboard = InputLayerRoute{};

    friend bool operator==(const Routes&, const Routes&) = default;
};

// The settings file at that path; none, or a setting it leaves out, means
// the default. A line that is not a setting makes both routes refused; a
// bad value, the one of its key, whatever follows.
Routes routesFromFile(const std::string& path);

// What each setting takes, in short, for a --help: "direct ou un
// périphérique Comedi, comme /dev/comedi0".
std::string eightTwoFiveFiveValuesInShort();
std::string keyboardValuesInShort();

// Each option among the program's arguments (argv, the program's name
// first), the last one given; otherwise the file's setting.
Routes chooseRoutes(const std::vector<std::string>& arguments, const std::string& file);

} // namespace lecport::settings
