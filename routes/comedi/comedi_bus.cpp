// SPDX-License-Identifier: MIT
#include "comedi_bus.h"

#include "comedi_texts.h"
#include "port/port_table.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <utility>
#include <vector>

namespace lecport::comedi {

namespace {

// The 8255 driver numbers its channels 8 a port, from port A's bit 0.
constexpr unsigned kChannelsPerPort = 8;
constexpr int kEightTwoFiveFiveChannels = 24;
// A channel of each group whose direction the driver sets as one: port A,
// port B, port C's lower half and its upper half. Configuring all four
// makes every line an input, as the mode word 0x9B does.
constexpr std::array<unsigned, 4> kDirectionGroups{0, 8, 16, 20};
static_assert(kDirectionGroups.size() <= Device::kMostInputChannels);

unsigned firstChannel(PortAddress port)
{
    return kChannelsPerPort * static_cast<unsigned>(port - kPpiBase);
}

// What the program reads on the 8255: the table's entries there.
bool inTheTable(PortAddress address)
{
    return std::any_of(kPorts.begin(), kPorts.end(),
                       [address](const PortEntry& entry) { return entry.address == address; });
}

bool isEightTwoFiveFive(const Subdevice& subdevice)
{
    return subdevice.type == kDigitalInputOutput && subdevice.channels == kEightTwoFiveFiveChannels;
}

} // namespace

ComediError::ComediError(std::string reason)
    : PortAccessError(kMessage, std::move(reason))
{}

ComediBus::ComediBus(PortBus& others, Library& library, Route route)
    : others_(others)
    , library_(library)
    , route_(std::move(route))
{}

ComediBus::~ComediBus() = default;

void ComediBus::beginReading()
{
    others_.beginReading();
}

bool ComediBus::waitForChange(PortAddress address, std::chrono::nanoseconds within)
{
    return !onThe8255(address) && others_.waitForChange(address, within);
}

PortValue ComediBus::read(PortAddress address)
{
    if (!onThe8255(address))
        return others_.read(address);
    if (!inTheTable(address))
        throw ComediError(accessRefused(address, false));
    // One list's bits serve each port once: the other port of a pass over
    // two costs no call, and a port read again is read afresh.
    const unsigned port = 1u << (address - kPpiBase);
    if (bits_ && !configurationDue_ && !(served_ & port)) {
        served_ |= port;
        return static_cast<PortValue>(*bits_ >> firstChannel(address));
    }
    Device& opened = device();
    const std::span<const unsigned> inputChannels = configurationDue_ ? kDirectionGroups : std::span<const unsigned>();
    configurationDue_ = false;
    bits_.reset();
    try {
        bits_ = opened.readBits(subdevice_, inputChannels);
    } catch (const LibraryFailure& failure) {
        // Opened afresh next time: the card may have been detached.
        device_.reset();
        throw ComediError(driverRefusal(route_, failure));
    }
    served_ = port;
    return static_cast<PortValue>(*bits_ >> firstChannel(address));
}

void ComediBus::write(PortAddress address, PortValue value)
{
    if (!onThe8255(address)) {
        others_.write(address, value);
        return;
    }
    if (address != kControlRegister)
        throw ComediError(accessRefused(address, true));
    if (value != kModeWord)
        throw ComediError(modeWordRefused(value));
    configurationDue_ = true;
}

Device& ComediBus::device()
{
    if (device_)
        return *device_;
    std::unique_ptr<Device> opened;
    std::vector<Subdevice> found;
    try {
        opened = library_.open(route_.device);
    } catch (const LibraryFailure& failure) {
        const bool refused = failure.error == EACCES || failure.error == EPERM;
        throw ComediError(openRefusal(route_, failure.error, refused ? library_.access(route_.device) : std::nullopt,
                                      failure.message));
    }
    try {
        found = opened->subdevices();
    } catch (const LibraryFailure& failure) {
        throw ComediError(driverRefusal(route_, failure));
    }
    if (route_.subdevice) {
        if (*route_.subdevice >= found.size() || !isEightTwoFiveFive(found.at(*route_.subdevice)))
            throw ComediError(notAnEightTwoFiveFive(route_, found.size()));
        subdevice_ = *route_.subdevice;
    } else {
        const auto first = std::find_if(found.begin(), found.end(), isEightTwoFiveFive);
        if (first == found.end())
            throw ComediError(noEightTwoFiveFive(route_, found.size()));
        subdevice_ = static_cast<unsigned>(first - found.begin());
    }
    device_ = std::move(opened);
    return *device_;
}

} // namespace lecport::comedi
