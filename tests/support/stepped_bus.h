// SPDX-License-Identifier: MIT
#pragma once

#include "polling/port_bus.h"
#include "record/change.h"
#include "watch/watch.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

namespace lecport::support {

// A port of the 8255 whose time is counted in passes: each write of the
// mode word, one as a reading starts and one a pass, moves the clock on by
// a step (or by the step given for that write), and the byte read takes the
// value given for that write, from then on. So a recording of it has known
// values at known times.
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

    PortValue read(PortAddress) override { return value_; }

    void write(PortAddress, PortValue) override
    {
        ++writes_;
        const auto step = longer.find(writes_);
        elapsed_ += step == longer.end() ? step_ : step->second;
        if (const auto value = values_.find(writes_); value != values_.end())
            value_ = value->second;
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

private:
    PortValue value_;
    std::map<unsigned long long, PortValue> values_;
    std::chrono::nanoseconds step_;
    unsigned long long writes_ = 0;
    std::chrono::nanoseconds elapsed_{0};
};

} // namespace lecport::support
