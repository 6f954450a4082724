// SPDX-License-Identifier: MIT
#include "routed_bus.h"

#include "port/port_table.h"

#include <utility>

namespace lecport::settings {

namespace {

class RefusedEightTwoFiveFive final : public PortBus {
public:
    RefusedEightTwoFiveFive(PortBus& others, std::string reason)
        : others_(others)
        , reason_(std::move(reason))
    {
    }

    void beginReading() override { others_.beginReading(); }

    PortValue read(PortAddress address) override
    {
        refuseOnThe8255(address);
        return others_.read(address);
    }

    void write(PortAddress address, PortValue value) override
    {
        refuseOnThe8255(address);
        others_.write(address, value);
    }

private:
    void refuseOnThe8255(PortAddress address) const
    {
        if (onThe8255(address))
            throw SettingError(reason_);
    }

    PortBus& others_;
    std::string reason_;
};

} // namespace

RoutedBus::RoutedBus(const Route& route, PortBus& direct, comedi::Library& library)
    : direct_(direct)
{
    if (const auto* throughComedi = std::get_if<comedi::Route>(&route))
        eightTwoFiveFive_ = std::make_unique<comedi::ComediBus>(direct_, library, *throughComedi);
    else if (const auto* invalid = std::get_if<InvalidRoute>(&route))
        eightTwoFiveFive_ = std::make_unique<RefusedEightTwoFiveFive>(direct_, invalid->reason);
}

RoutedBus::~RoutedBus() = default;

} // namespace lecport::settings
