// SPDX-License-Identifier: MIT
#pragma once

#include "publish/broker_address.h"
#include "publish/publisher.h"
#include "record/formats.h"
#include "record/writers.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lecport::watch {

// Where and how the watch publishes, where it does.
struct PublishOptions {
    publish::BrokerAddress broker;
    std::optional<std::string> bench; // the convention's ID; none: the host's name, made one
    std::optional<std::string> credentials; // the file
    std::optional<std::string> caFile;
    std::size_t queue = publish::PublishSettings::kQueueBound;

    friend bool operator==(const PublishOptions&, const PublishOptions&) = default;
};

// A recording in a run of files: the next begins at the first change once
// the current one holds that many bytes, or has lasted that long; of those
// this watch made, only the newest keep are left.
struct Rotation {
    std::optional<std::uint64_t> bytes;
    std::optional<std::chrono::nanoseconds> every;
    std::optional<unsigned> keep;

    friend bool operator==(const Rotation&, const Rotation&) = default;
};

// The fastest --rate a pause between passes can keep: each costs a few
// microseconds of the kernel's, and wakes a few more late.
inline constexpr double kMostRate = 100'000;

// The changes --pre keeps by default: a million, of 32 bytes each, about
// 32 MiB with the ring's own.
inline constexpr std::size_t kPreChanges = 1'000'000;

// What the watch was asked for on its command line.
struct WatchOptions {
    int port = 0; // an index of the port table
    // A reading of two ports: the second, after port in the table.
    std::optional<int> secondPort;
    record::Format format = record::Format::Text;
    record::Timescale timescale = record::Timescale::OneMicrosecond;
    std::optional<std::string> output; // none: the standard output
    bool force = false; // replace an existing output file
    std::optional<unsigned long long> count; // changes after the first value
    std::optional<std::chrono::nanoseconds> duration;
    // Passes a second, at most; none: as fast as it can.
    std::optional<double> rate;
    std::optional<Rotation> rotation; // with output only
    std::optional<PublishOptions> publish;
    // A trigger's condition, marked in the recording where it fires; the
    // watch ends after that many triggers, where it is given.
    std::optional<std::string> trigger;
    std::optional<unsigned long long> triggers;
    // Where either is given, only the windows around triggers are written,
    // each a file; the ring keeps at most preChanges changes for --pre.
    std::optional<std::chrono::nanoseconds> pre;
    std::optional<std::chrono::nanoseconds> post;
    std::optional<std::chrono::nanoseconds> holdoff;
    std::size_t preChanges = kPreChanges;

    bool windowed() const { return pre || post; }
    // The ports read, in the table's order.
    std::vector<int> ports() const { return secondPort ? std::vector<int>{port, *secondPort} : std::vector<int>{port}; }
    // What each file's writer is told before its first change there.
    record::WriterSetup writerSetup(record::WallTime started) const
    {
        return {ports(), started, timescale, {}, trigger.has_value(), secondPort.has_value()};
    }

    friend bool operator==(const WatchOptions&, const WatchOptions&) = default;
};

// Why the command line was refused, in French, with what it accepts.
struct BadOptions {
    BadOptions(std::string why)
        : reason(std::move(why))
    {}

    std::string reason;
    // The argument at fault (its index), where one is.
    std::optional<std::size_t> argument;
};

// --help or --version was given: the answer, and nothing read.
struct HelpAsked {};
struct VersionAsked {};

using ParsedWatchOptions = std::variant<WatchOptions, BadOptions, HelpAsked, VersionAsked>;

// What the options read so far say, as each is read in turn.
struct OptionReading;

// One of the watch's options, one row of the table that getopt_long(),
// --help, the refusals and the options file all read.
struct OptionRow {
    std::string name; // without its dashes: "rate"
    std::string value; // as --help names its value, "HZ"; empty for a switch
    std::string help; // --help's words for it; a line break goes on beneath
    // Why the value is refused, or nothing where it is taken; none for an
    // option read before the others are (the questions, the options file).
    std::optional<std::string> (*read)(OptionReading&, const std::string& value);
    bool inOptionsFile; // a line of an options file may give it

    bool takesValue() const { return !value.empty(); }
};

// The table, in --help's order.
const std::vector<OptionRow>& watchOptions();
// The row of that name (without its dashes), or none.
const OptionRow* watchOptionNamed(std::string_view name);

// The arguments (argv, the program's name first), as getopt_long() takes
// them. The routes' own options (--8255, --clavier) and their values are
// left to the settings.
ParsedWatchOptions parseWatchOptions(const std::vector<std::string>& arguments);

// What --help says, in French.
std::string watchHelp();

// The port table's index for a port as the selector, or the addresses,
// name it: "Port B", "241H", "0x241".
std::optional<int> portNamed(std::string_view name);

} // namespace lecport::watch
