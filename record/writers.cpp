// SPDX-License-Identifier: MIT
#include "writers.h"

#include "port/code_page.h"
#include "port/port_table.h"
#include "port/renderings.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>

namespace lecport::record {

namespace {

using namespace std::chrono;

const PortEntry& entryOf(int port)
{
    return kPorts.at(static_cast<std::size_t>(port));
}

std::tm localParts(WallTime time)
{
    const std::time_t seconds = system_clock::to_time_t(time_point_cast<system_clock::duration>(time));
    std::tm parts{};
#if defined(_WIN32)
    localtime_s(&parts, &seconds);
#else
    localtime_r(&seconds, &parts);
#endif
    return parts;
}

// The microseconds within the second, also before 1970.
long microsecondsOf(WallTime time)
{
    const auto since = duration_cast<microseconds>(time.time_since_epoch()).count() % 1'000'000;
    return static_cast<long>(since < 0 ? since + 1'000'000 : since);
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar
// (Howard Hinnant's days_from_civil).
long long daysFromCivil(long long year, unsigned month, unsigned day)
{
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

// How far the local time is ahead of UTC: the local fields read as if they
// were UTC, less the time itself. Every system's C library gives those
// fields; not all give the offset.
long long utcOffsetSeconds(WallTime time)
{
    const std::tm local = localParts(time);
    const long long asUtc = daysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                          static_cast<unsigned>(local.tm_mday))
            * 86400
        + local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    return asUtc - system_clock::to_time_t(time_point_cast<system_clock::duration>(time));
}

std::string formatted(const std::tm& parts, const char* format)
{
    char text[64];
    return {text, std::strftime(text, sizeof text, format, &parts)};
}

// A reading writes many changes a second: each second's text, and its
// UTC offset, are made once, as long as the zone stays the same.
struct SecondText {
    std::time_t second = 0;
    const char* format = nullptr;
    std::string zone; // TZ's value as it was
    bool known = false;
    std::string text;
    long long offset = 0;
};

const SecondText& secondText(WallTime time, const char* format)
{
    thread_local SecondText cached;
    const std::time_t second = system_clock::to_time_t(time_point_cast<system_clock::duration>(time))
        - (duration_cast<microseconds>(time.time_since_epoch()).count() % 1'000'000 < 0 ? 1 : 0);
    const char* zone = std::getenv("TZ");
    if (!cached.known || cached.second != second || std::strcmp(cached.format, format) != 0
        || cached.zone != (zone ? zone : "")) {
        const WallTime whole = system_clock::from_time_t(second);
        cached = {
            second, format, zone ? zone : "", true, formatted(localParts(whole), format), utcOffsetSeconds(whole)};
    }
    return cached;
}

std::string fractionOf(WallTime time)
{
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%06ld", microsecondsOf(time));
    return fraction;
}

// "12.000250": seconds to the microsecond, nearest, with a decimal point
// whatever the locale says.
std::string secondsText(nanoseconds since)
{
    const long long micro = (since.count() + 500) / 1000;
    std::string fraction = std::to_string(micro % 1'000'000);
    return std::to_string(micro / 1'000'000) + "." + std::string(6 - fraction.size(), '0') + fraction;
}

class TextWriter final : public Writer {
public:
    explicit TextWriter(Output& output)
        : output_(output)
    {}

    void begin() override {}

    // As the window shows it: the four fields, the character as its screen
    // character, nothing for 0; each port's beside the other's, where two
    // are read; a trigger's line after its change's.
    void change(const Change& change) override
    {
        std::string text = localTime(change.wallTime);
        for (const PortByte& byte : PortBytes(change))
            text += "  " + std::string(entryOf(byte.port).name) + "  " + renderDecimal(byte.value) + "  "
                + screenTextUtf8(renderCharacter(byte.value)) + "  " + renderBinary(byte.value) + "  "
                + renderHex(byte.value);
        text += "\n";
        if (change.trigger != 0)
            text += localTime(change.wallTime) + "  déclenchement " + std::to_string(change.trigger) + "\n";
        output_.write(text);
        output_.recordComplete();
    }

    void end(nanoseconds) override {}

private:
    Output& output_;
};

class CsvWriter final : public Writer {
public:
    CsvWriter(Output& output, std::map<int, PortValue> valuesBefore, bool triggers, std::vector<int> together)
        : output_(output)
        , last_(std::move(valuesBefore))
        , triggers_(triggers)
        , together_(std::move(together))
    {}

    // A port read alone: a column that names it, then its fields. Ports
    // read together: a set of fields each, named after it. With a trigger
    // armed, a column more: the number of the trigger that fired at the
    // row's change, empty where none did.
    void begin() override
    {
        std::string header = "heure,secondes";
        if (together_.empty()) {
            header += ",port";
            for (const std::string_view field : kFields)
                header += "," + std::string(field);
        }
        for (const int port : together_)
            for (const std::string_view field : kFields)
                header += "," + std::string(field) + " " + std::string(entryOf(port).name);
        output_.write(header + (triggers_ ? ",déclenchement" : "") + "\r\n");
        output_.recordComplete();
    }

    void change(const Change& change) override
    {
        std::string row = isoTime(change.wallTime) + "," + secondsText(change.sinceStart);
        const PortBytes bytes(change);
        if (together_.empty()) {
            row += "," + csvField(entryOf(change.port).name) + fields(change, change.port, change.value);
        }
        for (const int port : together_) {
            const auto value = bytes.of(port);
            row += value ? fields(change, port, *value) : std::string(kFields.size(), ',');
        }
        row += !triggers_ ? "" : change.trigger ? "," + std::to_string(change.trigger) : ",";
        output_.write(row + "\r\n");
        output_.recordComplete();
    }

    void end(nanoseconds) override {}

private:
    // A port's columns, as fields() gives them.
    static constexpr std::array<std::string_view, 5> kFields{"décimal", "caractère", "binaire", "hexadécimal",
                                                             "bits changés"};

    // A port's fields, each after a comma; its changed bits since its
    // value before.
    std::string fields(const Change& change, int port, PortValue value)
    {
        const auto previous = last_.find(port);
        const std::string changed = change.firstOfReading || previous == last_.end()
            ? std::string()
            : renderBinary(static_cast<PortValue>(previous->second ^ value));
        last_[port] = value;
        return "," + renderDecimal(value) + "," + csvField(screenTextUtf8(renderCharacter(value))) + ","
            + renderBinary(value) + "," + renderHex(value) + "," + changed;
    }

    Output& output_;
    std::map<int, PortValue> last_;
    bool triggers_;
    std::vector<int> together_;
};

class VcdWriter final : public Writer {
public:
    VcdWriter(Output& output, const VcdHeader& header)
        : output_(output)
        , header_(header)
        , tick_(std::find_if(kTimescales.begin(), kTimescales.end(), [&header](const TimescaleRow& timescale) {
                    return timescale.timescale == header.timescale;
                })->tick)
    {}

    void begin() override
    {
        const auto timescale = std::find_if(kTimescales.begin(), kTimescales.end(), [this](const TimescaleRow& known) {
            return known.timescale == header_.timescale;
        });
        std::string text = "$date\n\t" + formatted(localParts(header_.started), "%Y-%m-%d %H:%M:%S")
            + "\n$end\n$version\n\tlecport " LECPORT_VERSION "\n$end\n$timescale " + std::string(timescale->vcd)
            + " $end\n";
        for (std::size_t scope = 0; scope < header_.ports.size(); ++scope) {
            const PortEntry& entry = entryOf(header_.ports[scope]);
            std::string name(entry.name);
            std::replace(name.begin(), name.end(), ' ', '_');
            text += "$scope module " + name + " $end\n";
            for (unsigned line = 0; line < 8; ++line)
                text += "$var wire 1 " + identifier(scope, line) + " " + std::string(entry.lines) + std::to_string(line)
                    + " $end\n";
            text += "$upscope $end\n";
        }
        if (header_.triggers)
            text += "$scope module lecport $end\n$var wire 1 " + triggerWire() + " declenchement $end\n$upscope $end\n";
        text += "$enddefinitions $end\n";
        output_.write(text);
        output_.recordComplete();
    }

    // The tick's value at its end, written once a later tick comes: only
    // the wires that changed; every wire of the port at its reading's
    // first value, and the whole first time in $dumpvars.
    void change(const Change& change) override
    {
        const long long tick = change.sinceStart / tick_;
        if (held_
            && (held_->last.port != change.port || held_->last.secondPort != change.secondPort || tick > held_->tick))
            writeHeld();
        if (held_) {
            held_->last = change;
            held_->everyWire |= change.firstOfReading;
            held_->triggered |= change.trigger != 0;
            ++held_->changes;
        } else {
            held_ = Held{tick, change, change.firstOfReading, change.trigger != 0, 1};
        }
    }

    void end(nanoseconds sinceStart) override
    {
        writeHeld();
        if (triggerHigh_)
            output_.write(triggerFall());
        long long tick = sinceStart / tick_;
        // The viewers need the stop after the last change: a tick on, at most.
        if (written_ && tick <= lastTick_)
            tick = lastTick_ + 1;
        output_.write("#" + std::to_string(tick) + "\n");
        output_.recordComplete();
    }

    std::optional<nanoseconds> heldUntil() const override
    {
        if (!held_)
            return std::nullopt;
        return (held_->tick + 1) * tick_;
    }

    void timePassed(nanoseconds sinceStart) override
    {
        if (held_ && sinceStart / tick_ > held_->tick)
            writeHeld();
    }

    unsigned long long merged() const override { return merged_; }

private:
    // The changes of the tick not yet written: the last of them, its ports'
    // values at the tick's end, and whether one began a reading.
    struct Held {
        long long tick;
        Change last;
        bool everyWire;
        bool triggered;
        unsigned long long changes;
    };

    // The trigger's wire back to 0, a tick after it rose.
    std::string triggerFall()
    {
        triggerHigh_ = false;
        lastTick_ += 1;
        return "#" + std::to_string(lastTick_) + "\n0" + triggerWire() + "\n";
    }

    void writeHeld()
    {
        if (!held_)
            return;
        const Held held = *held_;
        held_.reset();
        // Each port's wires that changed, in the tick.
        std::string wires;
        for (const PortByte& byte : PortBytes(held.last)) {
            const std::size_t scope = scopeOf(byte.port);
            const auto previous = last_.find(byte.port);
            const bool everyWire = held.everyWire || previous == last_.end();
            const unsigned changed = everyWire ? 0xFFu : static_cast<unsigned>(previous->second ^ byte.value);
            last_[byte.port] = byte.value;
            for (unsigned line = 0; line < 8; ++line)
                if (changed >> line & 1u)
                    wires += (byte.value >> line & 1u ? "1" : "0") + identifier(scope, line) + "\n";
        }
        merged_ += !wires.empty() ? held.changes - 1 : held.changes;
        if (wires.empty() && !held.triggered)
            return;
        std::string text;
        if (triggerHigh_ && held.tick > lastTick_ + 1)
            text += triggerFall();
        // Another port's reading may begin within the tick of one that ended.
        text += written_ && held.tick == lastTick_ ? "" : "#" + std::to_string(held.tick) + "\n";
        written_ = true;
        lastTick_ = held.tick;
        const bool dump = !dumped_;
        dumped_ = true;
        if (dump)
            text += "$dumpvars\n";
        text += wires;
        // The trigger's wire: up at a tick where one fired, down the tick
        // after; from 0 in $dumpvars.
        if (header_.triggers && (dump || held.triggered != triggerHigh_)) {
            text += (held.triggered ? "1" : "0") + triggerWire() + "\n";
            triggerHigh_ = held.triggered;
        }
        if (dump)
            text += "$end\n";
        output_.write(text);
        output_.recordComplete();
    }

    std::size_t scopeOf(int port) const
    {
        return static_cast<std::size_t>(std::find(header_.ports.begin(), header_.ports.end(), port)
                                        - header_.ports.begin());
    }

    // Short codes from '!', eight a scope.
    static std::string identifier(std::size_t scope, unsigned line)
    {
        return std::string(1, static_cast<char>('!' + scope * 8 + line));
    }
    // The trigger's, after the ports'.
    std::string triggerWire() const { return identifier(header_.ports.size(), 0); }

    Output& output_;
    VcdHeader header_;
    nanoseconds tick_;
    std::map<int, PortValue> last_;
    std::optional<Held> held_;
    bool dumped_ = false;
    bool written_ = false;
    long long lastTick_ = 0;
    unsigned long long merged_ = 0;
    bool triggerHigh_ = false;
};

} // namespace

std::unique_ptr<Writer> textWriter(Output& output)
{
    return std::make_unique<TextWriter>(output);
}

std::unique_ptr<Writer> csvWriter(Output& output, std::map<int, PortValue> valuesBefore, bool triggers,
                                  std::vector<int> together)
{
    return std::make_unique<CsvWriter>(output, std::move(valuesBefore), triggers, std::move(together));
}

std::unique_ptr<Writer> vcdWriter(Output& output, const VcdHeader& header)
{
    return std::make_unique<VcdWriter>(output, header);
}

std::string localTime(WallTime time)
{
    return secondText(time, "%Y-%m-%d %H:%M:%S").text + fractionOf(time);
}

std::string isoTime(WallTime time)
{
    const SecondText& second = secondText(time, "%Y-%m-%dT%H:%M:%S");
    const long long offset = second.offset;
    const long long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[32];
    std::snprintf(zone, sizeof zone, "%c%02lld:%02lld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return second.text + fractionOf(time) + zone;
}

std::string csvField(std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

} // namespace lecport::record
