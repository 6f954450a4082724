// SPDX-License-Identifier: MIT
#include "watch.h"

#include "file_output.h"
#include "polling/port_polling.h"
#include "port/port_access.h"
#include "terminal_view.h"

#include <signal.h>

#include <cmath>
#include <memory>
#include <string>

namespace lecport::watch {

namespace {

using namespace std::chrono;

volatile std::sig_atomic_t stopAsked = 0;

void askToStop(int)
{
    stopAsked = 1;
}

// Ctrl+C, a service's stop, a session that drops: each ends the watch at
// the end of its pass. A closed pipe is told by write(), not a signal.
void catchTheStops()
{
    stopAsked = 0;
    struct sigaction stop{};
    stop.sa_handler = askToStop;
    sigemptyset(&stop.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &stop, nullptr);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
}

// French numbers: a decimal comma.
std::string decimal(double value, int places)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    std::string shown = text;
    if (const auto point = shown.find('.'); point != std::string::npos)
        shown[point] = ',';
    return shown;
}

std::string summary(const TerminalView& view, nanoseconds lasted)
{
    const double seconds = duration<double>(lasted).count();
    const double perSecond = seconds > 0 ? static_cast<double>(view.passes()) / seconds : 0;
    return "lecport : " + std::to_string(view.passes()) + " passages et " + std::to_string(view.changes())
        + " changements en " + decimal(seconds, 3) + " s, soit " + decimal(std::round(perSecond), 0)
        + " passages par seconde ; le plus long intervalle entre deux passages : "
        + decimal(duration<double, std::milli>(view.longestInterval()).count(), 3)
        + " ms (une impulsion plus courte a pu passer inaperçue).\n";
}

std::unique_ptr<record::Writer> writerFor(const WatchOptions& options, record::Output& output, WatchClock& clock)
{
    switch (options.format) {
    case record::Format::Csv:
        return record::csvWriter(output);
    case record::Format::Vcd:
        return record::vcdWriter(output, {{options.port}, clock.wallNow(), options.timescale});
    case record::Format::Text:
        break;
    }
    return record::textWriter(output);
}

} // namespace

int runWatch(const WatchOptions& options, PortBus& bus, WatchClock& clock, int output, const std::string& outputName,
             std::FILE* messages)
{
    catchTheStops();
    FileOutput file(output, outputName);
    const auto writer = writerFor(options, file, clock);
    PortPolling polling(bus);
    TerminalView view(polling, options, *writer, file, clock, stopAsked);
    // The end of a recording, whatever ended it: its last time written,
    // and all of it flushed.
    const auto finish = [&] {
        if (view.started())
            writer->end(view.sinceStart());
        file.flush();
    };
    try {
        writer->begin();
        polling.gobtnClick(view);
        const nanoseconds lasted = view.started() ? view.sinceStart() : nanoseconds(0);
        finish();
        std::fputs(summary(view, lasted).c_str(), messages);
        return kStopped;
    } catch (const ReaderGone&) {
        // As a pipe's reader that has what it wanted expects: nothing more.
        return kStopped;
    } catch (const OutputError& error) {
        std::fprintf(messages, "lecport : %s\n", error.what());
        return kOutputFailed;
    } catch (const PortAccessError& error) {
        std::fprintf(messages, "lecport : %s %s\n", error.what(), error.reason().c_str());
        try {
            finish();
        } catch (const std::exception&) {
            // The reading's refusal is the one to tell.
        }
        return kReadingFailed;
    }
}

} // namespace lecport::watch
