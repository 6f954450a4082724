// SPDX-License-Identifier: MIT
#include "fake_bus.h"

#include "direct/port_access.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace lecport::support {

// Plays a port bus from scripts and keeps a log of the accesses that happened. Reads and writes
// first pass failIfDue, which may throw in their place, and then go through record, which logs
// them and runs the afterAccess hook. The text form of an access serves for failure messages and
// for comparing logs.
std::string toString(const BusAccess& access)
{
    char text[16];
    std::snprintf(text, sizeof text, "%c 0x%04X 0x%02X", access.kind == BusAccess::Kind::Read ? 'R' : 'W',
                  static_cast<unsigned>(access.address), static_cast<unsigned>(access.value));
    return text;
}

std::ostream& operator<<(std::ostream& out, const BusAccess& access)
{
    return out << toString(access);
}

BusAccess readOf(PortAddress address, PortValue value)
{
    return {BusAccess::Kind::Read, address, value};
}

BusAccess writeOf(PortAddress address, PortValue value)
{
    return {BusAccess::Kind::Write, address, value};
}

void FakeBus::script(PortAddress port, std::vector<PortValue> bytes)
{
    scripts_[port] = std::move(bytes);
    // Scripting a port again starts from its first byte.
    nextByte_[port] = 0;
}

void FakeBus::failAccess(std::size_t n, std::string reason)
{
    accessesBeforeFault_ = n;
    faultReason_ = std::move(reason);
}

std::size_t FakeBus::readsOf(PortAddress address) const
{
    return static_cast<std::size_t>(
        std::count_if(accesses_.begin(), accesses_.end(), [address](const BusAccess& access) {
            return access.kind == BusAccess::Kind::Read && access.address == address;
        }));
}

PortValue FakeBus::read(PortAddress address)
{
    failIfDue();
    PortValue value = kUnscripted;
    if (const auto script = scripts_.find(address); script != scripts_.end() && !script->second.empty()) {
        auto& next = nextByte_[address];
        // The index stops at the last byte: with two bytes, reads take 0, 1, 1 and so on.
        value = script->second[std::min(next, script->second.size() - 1)];
        ++next;
    }
    record(readOf(address, value));
    return value;
}

void FakeBus::write(PortAddress address, PortValue value)
{
    failIfDue();
    record(writeOf(address, value));
}

void FakeBus::record(const BusAccess& access)
{
    // Logged before the hook runs, so the hook finds this access in accesses().
    accesses_.push_back(access);
    if (afterAccess)
        afterAccess(access);
}

void FakeBus::failIfDue()
{
    // Zero means that no fault is pending.
    if (accessesBeforeFault_ == 0)
        return;
    // With n = 1 the next access throws. The count then rests at 0, so later accesses succeed.
    if (--accessesBeforeFault_ == 0)
        throw PrivilegedInstruction(faultReason_);
}

} // namespace lecport::support
