// SPDX-License-Identifier: MIT
#include "routed_bus.h"

#include "comedi/comedi_bus.h"
#include "comedi/comedilib.h"
#include "direct/direct_bus.h"
#include "input/evdev.h"
#include "input/keyboard_bus.h"
#include "port/port_table.h"

#include <utility>

namespace lecport::settings {

namespace {

// A device whose setting cannot be used: each of its ports refused with
// the setting's reason.
class RefusedDevice final : public PortBus {
public:
    RefusedDevice(PortBus& others, bool (*onTheDevice)(PortAddress), const char* message, std::string reason)
        : others_(others)
        , onTheDevice_(onTheDevice)
        , message_(message)
        , reason_(std::move(reason))
    {}

    void beginReading() override { others_.beginReading(); }

    PortValue read(PortAddress address) override
    {
        refuseOnTheDevice(address);
        return others_.read(address);
    }

    void write(PortAddress address, PortValue value) override
    {
        refuseOnTheDevice(address);
        others_.write(address, value);
    }

    bool waitForChange(PortAddress address, std::chrono::nanoseconds within) override
    {
        return !onTheDevice_(address) && others_.waitForChange(address, within);
    }

private:
    void refuseOnTheDevice(PortAddress address) const
    {
        if (onTheDevice_(address))
            throw SettingError(message_, reason_);
    }

    PortBus& others_;
    bool (*onTheDevice_)(PortAddress);
    const char* message_;
    std::string reason_;
};

} // namespace

// The real library of every route, as the programs read through them.
struct RoutedBus::SystemLibraries {
    RouteLibraries libraries() { return {direct, comedilib, evdev}; }

    HardwareBus direct;
    comedi::Comedilib comedilib;
    input::Evdev evdev;
};

RoutedBus::RoutedBus(const Routes& routes)
    : RoutedBus(routes, std::make_unique<SystemLibraries>())
{}

RoutedBus::RoutedBus(const Routes& routes, std::unique_ptr<SystemLibraries> system)
    : RoutedBus(routes, system->libraries())
{
    system_ = std::move(system);
}

RoutedBus::RoutedBus(const Routes& routes, const RouteLibraries& libraries)
    : direct_(libraries.direct)
{
    if (std::holds_alternative<InputLayerRoute>(routes.keyboard))
        keyboard_ = std::make_unique<input::KeyboardBus>(direct_, libraries.inputs);
    else if (std::holds_alternative<DirectRoute>(routes.keyboard))
        keyboard_ = std::make_unique<StatusCheckedKeyboard>(direct_);
    else if (const auto* invalid = std::get_if<InvalidRoute>(&routes.keyboard))
        keyboard_ = std::make_unique<RefusedDevice>(direct_, onTheKeyboardController, SettingError::kKeyboardMessage,
                                                    invalid->reason);
    PortBus& beside8255 = *keyboard_;
    if (const auto* throughComedi = std::get_if<comedi::Route>(&routes.eightTwoFiveFive))
        eightTwoFiveFive_ = std::make_unique<comedi::ComediBus>(beside8255, libraries.comedilib, *throughComedi);
    else if (const auto* invalid = std::get_if<InvalidRoute>(&routes.eightTwoFiveFive))
        eightTwoFiveFive_ = std::make_unique<RefusedDevice>(beside8255, onThe8255,
                                                            SettingError::kEightTwoFiveFiveMessage, invalid->reason);
}

RoutedBus::~RoutedBus() = default;

PortBus& RoutedBus::bus()
{
    return eightTwoFiveFive_ ? *eightTwoFiveFive_ : *keyboard_;
}

} // namespace lecport::settings
