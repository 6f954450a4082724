// SPDX-License-Identifier: MIT
#pragma once

#include "polling/port_bus.h"

#include <cstddef>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace lecport::support {

struct BusAccess {
    enum class Kind { Read, Write };

    Kind kind;
    PortAddress address;
    PortValue value;

    friend bool operator==(const BusAccess&, const BusAccess&) = default;
};

// "R 0x0241 0x41" or "W 0x0243 0x9B": short enough to read in a failure.
std::string toString(const BusAccess& access);
std::ostream& operator<<(std::ostream& out, const BusAccess& access);

BusAccess readOf(PortAddress address, PortValue value);
BusAccess writeOf(PortAddress address, PortValue value);

// A bus whose ports answer scripted bytes and which records every access.
class FakeBus final : public PortBus {
public:
    // A port not scripted reads as a floating ISA bus does.
    static constexpr PortValue kUnscripted = 0xFF;

    // The bytes the port answers, one per read; the last one then repeats.
    void script(PortAddress port, std::vector<PortValue> bytes);

    // The n-th access from now (counting from 1) throws a
    // PrivilegedInstruction with this reason and does not happen.
    void failAccess(std::size_t n, std::string reason);

    // Runs after every access that happened, for tests that act at a given
    // point of the traffic.
    std::function<void(const BusAccess&)> afterAccess;

    const std::vector<BusAccess>& accesses() const { return accesses_; }
    std::size_t readsOf(PortAddress address) const;

    PortValue read(PortAddress address) override;
    void write(PortAddress address, PortValue value) override;

private:
    void record(const BusAccess& access);
    void failIfDue();

    std::map<PortAddress, std::vector<PortValue>> scripts_;
    std::map<PortAddress, std::size_t> nextByte_;
    std::vector<BusAccess> accesses_;
    std::size_t accessesBeforeFault_ = 0;
    std::string faultReason_;
};

} // namespace lecport::support
