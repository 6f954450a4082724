// SPDX-License-Identifier: MIT
#pragma once

#include "polling/port_bus.h"
#include "record/change.h"
#include "watch/watch.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <utility>

namespace lecport::support {

// A port of the 8255 whose time is counted in passes: each write of the
// mode word, one as a reading starts and one a pass, moves the clock on by
// a step (or by the step given for that write), and the byte read takes the
// value given for that write, from then on. So a recording of it has known
// values at known times. Other ports of the card may be stepped beside it,
// each with values of its own.
class SteppedBus final : public PortBus, public watch::WatchClock {
public:
    SteppedBus(PortValue first, std::map<unsigned long long, PortValue> values, std::chrono::nanoseconds step)
        : value_(first)
        , values_(std::move(values))
        , step_(step)
    {}

    // Writes that take longer than the step: a pass the machine was busy in.
    std::map<unsigned long long, std::chrono::nanoseconds> longer;
    // What happens at a write, once its time and value are in place.
    std::map<unsigned long long, std::function<void()>> at;

    // That port reads first, then each value from its write on; the port
    // the bus was made with is every port not given here.
    void alsoStep(PortAddress address, PortValue first, std::map<unsigned long long, PortValue> values)
    {
        others_[address] = {first, std::move(values)};
    }

    PortValue read(PortAddress address) override
    {
        ++reads_[address];
        const auto other = others_.find(address);
        return other == others_.end() ? value_ : other->second.value;
    }

    void write(PortAddress address, PortValue value) override
    {
        ++writes_;
        ++written_[{address, value}];
        const auto step = longer.find(writes_);
        elapsed_ += step == longer.end() ? step_ : step->second;
        if (const auto stepped = values_.find(writes_); stepped != values_.end())
            value_ = stepped->second;
        for (auto& other : others_)
            if (const auto stepped = other.second.values.find(writes_); stepped != other.second.values.end())
                other.second.value = stepped->second;
        if (const auto action = at.find(writes_); action != at.end())
            action->second();
    }

    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::time_point(elapsed_); }
    // A pause costs no time of the test's own: its clock just moves on.
    void sleepUntil(std::chrono::steady_clock::time_point when) override
    {
        elapsed_ = std::max(elapsed_, when.time_since_epoch());
    }
    record::WallTime wallNow() override
    {
        return wallStart + std::chrono::duration_cast<record::WallTime::duration>(elapsed_);
    }

    // 2026-12-16 20:04:05 UTC.
    record::WallTime wallStart{std::chrono::seconds(1797451445)};

    unsigned long long reads(PortAddress address) const
    {
        const auto counted = reads_.find(address);
        return counted == reads_.end() ? 0 : counted->second;
    }
    // How many times that byte was written there.
    unsigned long long writes(PortAddress address, PortValue value) const
    {
        const auto counted = written_.find({address, value});
        return counted == written_.end() ? 0 : counted->second;
    }

private:
    struct Other {
        PortValue value;
        std::map<unsigned long long, PortValue> values;
    };
    std::map<PortAddress, Other> others_;
    std::map<PortAddress, unsigned long long> reads_;
    std::map<std::pair<PortAddress, PortValue>, unsigned long long> written_;
    PortValue value_;
    std::map<unsigned long long, PortValue> values_;
    std::chrono::nanoseconds step_;
    unsigned long long writes_ = 0;
    std::chrono::nanoseconds elapsed_{0};
};

} // namespace lecport::support
