// SPDX-License-Identifier: MIT
//
// The three ways a recording is written: text for a person, CSV (RFC 4180)
// for a spreadsheet or a script, and VCD (IEEE 1364 value change dump) for
// waveform viewers, GTKWave and PulseView among them.
#pragma once

#include "change.h"
#include "port/port_table.h"

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lecport::record {

// Where a writer's text goes.
class Output {
public:
    virtual ~Output() = default;

    virtual void write(std::string_view text) = 0;

    // What was written since the last call is whole: a header, one change,
    // the end. An output that must lose something loses whole records.
    virtual void recordComplete() = 0;
};

class Writer {
public:
    virtual ~Writer() = default;

    // What comes before the first change, if anything.
    virtual void begin() = 0;
    virtual void change(const Change& change) = 0;
    // The recording stops then: the viewers see it whole.
    virtual void end(std::chrono::nanoseconds sinceStart) = 0;

    // A writer that writes a change only once its time unit is over (the
    // VCD's): from when on it would, if it holds one, and the time now.
    virtual std::optional<std::chrono::nanoseconds> heldUntil() const { return std::nullopt; }
    virtual void timePassed(std::chrono::nanoseconds) {}
    // Changes written as one with a later one of the same time unit.
    virtual unsigned long long merged() const { return 0; }
    // A writer that writes only so much (a number of trigger windows):
    // whether it has all of it, and the reading may end.
    virtual bool complete() const { return false; }
};

enum class Format { Text, Csv, Vcd };

// The VCD's time unit. Each tick holds the value at its end: changes that
// fall within one are written as one, at the tick they fall in, and a
// pulse that comes and goes within it is not written at all.
enum class Timescale { OneMicrosecond, TenMicroseconds, HundredMicroseconds, OneMillisecond };

struct TimescaleRow {
    Timescale timescale;
    std::string_view name; // as the option takes it: "1us"
    std::string_view vcd; // as $timescale writes it: "1 us"
    std::chrono::nanoseconds tick;
};

inline constexpr std::array<TimescaleRow, 4> kTimescales{{
    {Timescale::OneMicrosecond, "1us", "1 us", std::chrono::microseconds(1)},
    {Timescale::TenMicroseconds, "10us", "10 us", std::chrono::microseconds(10)},
    {Timescale::HundredMicroseconds, "100us", "100 us", std::chrono::microseconds(100)},
    {Timescale::OneMillisecond, "1ms", "1 ms", std::chrono::milliseconds(1)},
}};

// What a VCD file declares: the ports its changes come from, each a scope
// of eight one-bit wires, and when the recording began.
struct VcdHeader {
    std::vector<int> ports;
    WallTime started;
    Timescale timescale = Timescale::OneMicrosecond;
    // A trigger is armed: a wire of its own pulses a tick long at each.
    bool triggers = false;
};

// Where a trigger fired at a change, text says so on a line after the
// change's.
std::unique_ptr<Writer> textWriter(Output& output);
// valuesBefore: each port's value before the writer's first change, where
// the writer continues a recording in a new file, so that the first row's
// changed bits are still those that changed. triggers: a trigger is armed,
// whose firings a column of their own marks. together: the ports read at
// each pass, whose changes hold every one's byte, one set of columns each;
// none: each row names its port.
std::unique_ptr<Writer> csvWriter(Output& output, std::map<int, PortValue> valuesBefore = {}, bool triggers = false,
                                  std::vector<int> together = {});
std::unique_ptr<Writer> vcdWriter(Output& output, const VcdHeader& header);

// A recording of the keyboard's data port holds every key typed on the
// machine, passwords included, which only root and the groups the program
// reads them through may see: its file is for its owner only. The watch's
// files and the chronogram's follow this one rule.
constexpr bool holdsKeystrokes(int port)
{
    return onTheKeyboardController(kPorts.at(static_cast<std::size_t>(port)).address);
}

// Who may read a recording of these ports: its owner only where one of
// them holds keystrokes.
enum class Readers { AsTheUmaskLets, OwnerOnly };

template <typename Ports> constexpr Readers readersOf(const Ports& ports)
{
    for (const int port : ports)
        if (holdsKeystrokes(port))
            return Readers::OwnerOnly;
    return Readers::AsTheUmaskLets;
}

// "2026-12-16 21:04:05.123456": the local date and time to the microsecond.
std::string localTime(WallTime time);

// "2026-12-16T21:04:05.123456+01:00": ISO 8601, local, with its UTC offset.
std::string isoTime(WallTime time);

// A field as RFC 4180 has it: quoted where it holds a comma, a quote or a
// line break, its quotes doubled.
std::string csvField(std::string_view text);

} // namespace lecport::record
