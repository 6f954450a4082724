// SPDX-License-Identifier: MIT
//
// The watch: a reading of one port with no window, each change written to
// an output as it comes, until it is told to stop, then a summary. The
// polling drives it through its view, as it drives the window.
#pragma once

#include "file_output.h"
#include "options_file.h"
#include "polling/port_bus.h"
#include "publish/publisher.h"
#include "record/change.h"
#include "watch_options.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace lecport::watch {

// The exit statuses, as the manual page lists them.
inline constexpr int kStopped = 0; // by a signal, --count, --duration, or a reader gone
inline constexpr int kBadOptions = 2; // nothing was read
inline constexpr int kReadingFailed = 3; // the port's reading was refused or ended
inline constexpr int kOutputFailed = 4; // the output could not be written
// --publish: the broker could not be had, each way its own status.
inline constexpr int kBrokerUnknown = 5; // its name does not resolve
inline constexpr int kBrokerUnreachable = 6; // refused or unreachable
inline constexpr int kBrokerSilent = 7; // no answer within the bound
inline constexpr int kCertificateRefused = 8; // mqtts:// and a certificate that does not hold
inline constexpr int kCredentialsRefused = 9; // a wrong user or password, or not authorised

// The clocks a watch reads: the steady one for every pass and change, the
// wall one for each change's time of day; and the pause of a paced watch.
class WatchClock {
public:
    virtual ~WatchClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual record::WallTime wallNow() = 0;
    // Until the steady clock says that time, or a signal comes.
    virtual void sleepUntil(std::chrono::steady_clock::time_point when) = 0;
};

class SystemClock final : public WatchClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    record::WallTime wallNow() override { return std::chrono::system_clock::now(); }
    void sleepUntil(std::chrono::steady_clock::time_point when) override;
};

// Reads the port as the options say into the output until SIGINT, SIGTERM
// or SIGHUP, --count or --duration; writes the summary, or what went
// wrong, in French to messages. Once a stop is asked, neither the output
// nor messages is waited on for long. Returns the exit status.
// Where it is given one, each change goes to the publisher too, which ends
// with the watch, however the watch ends.
int runWatch(const WatchOptions& options, PortBus& bus, WatchClock& clock, RecordingFile& output, std::FILE* messages,
             publish::Publisher* publisher = nullptr);

// The watch as a program: its command line (argv, the program's name
// first, an options file's lines in place), then the reading into the
// --output file or standard output. Returns the exit status.
int watchProgram(const WatchArguments& arguments, PortBus& bus, WatchClock& clock, int standardOutput,
                 std::FILE* messages);

} // namespace lecport::watch
