// SPDX-License-Identifier: MIT
#include "watch.h"

#include "polling/port_bus.h"
#include "polling/port_polling.h"
#include "publish/broker_connection.h"
#include "publish/credentials.h"
#include "publish/homie.h"
#include "publish/publish_error.h"
#include "record/formats.h"
#include "rotation.h"
#include "terminal_view.h"
#include "trigger_windows.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace lecport::watch {

namespace {

using namespace std::chrono;

volatile std::sig_atomic_t stopAsked = 0;

// Once a stop is asked, how long a write may wait on whoever reads, and
// then again each time: a stalled pipe or a terminal paused with Ctrl+S
// may keep what the watch still had to write, never the stop.
constexpr itimerspec kStopWait{{1, 0}, {1, 0}};
timer_t stopWaitTimer;
volatile std::sig_atomic_t stopWaitReady = 0;

void askToStop(int)
{
    const int savedErrno = errno;
    if (!stopAsked && stopWaitReady)
        timer_settime(stopWaitTimer, 0, &kStopWait, nullptr);
    stopAsked = 1;
    errno = savedErrno;
}

// Only there to interrupt a write that waits.
void interruptWrite(int) {}

void handleWith(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a write that waits on its reader returns at once.
    sigaction(signal, &action, nullptr);
}

// Ctrl+C, a service's stop, a session that drops: each ends the watch at
// the end of its pass, or in the write it interrupts. A closed pipe and a
// file grown to its size limit are told by write(), not a signal.
class StopSignals {
public:
    StopSignals()
    {
        // Within another (the publishing's, begun before the reading):
        // already in place.
        if (depth++ > 0)
            return;
        stopAsked = 0;
        sigevent expiry{};
        expiry.sigev_notify = SIGEV_SIGNAL;
        expiry.sigev_signo = SIGRTMIN;
        if (timer_create(CLOCK_MONOTONIC, &expiry, &stopWaitTimer) == 0)
            stopWaitReady = 1;
        handleWith(SIGRTMIN, interruptWrite);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            handleWith(signal, askToStop);
        for (const int signal : {SIGPIPE, SIGXFSZ})
            handleWith(signal, SIG_IGN);
    }
    ~StopSignals()
    {
        if (--depth > 0)
            return;
        if (std::exchange(stopWaitReady, 0))
            timer_delete(stopWaitTimer);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    static inline int depth = 0;
};

// French numbers: a decimal comma, whatever the locale.
std::string decimal(double value, int places)
{
    char text[48];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, places);
    std::string shown(text, error == std::errc() ? end : text);
    if (const auto point = shown.find('.'); point != std::string::npos)
        shown[point] = ',';
    return shown;
}

std::string summary(const WatchOptions& options, const TerminalView& view, const record::Writer& writer,
                    const TriggerWindows* windows, nanoseconds lasted)
{
    const double seconds = duration<double>(lasted).count();
    const double perSecond = seconds > 0 ? static_cast<double>(view.passes()) / seconds : 0;
    std::string said = "lecport : " + std::to_string(view.passes()) + " passages et " + std::to_string(view.changes())
        + " changements en " + decimal(seconds, 3) + " s, soit " + decimal(std::round(perSecond), 0)
        + " passages par seconde ; le plus long intervalle entre deux passages : "
        + decimal(duration<double, std::milli>(view.longestInterval()).count(), 3)
        + " ms (une impulsion plus courte a pu passer inaperçue) ; " + std::to_string(view.pulses())
        + " impulsions vues par une seule lecture, le port revenu à sa valeur à la suivante, non enregistrées.";
    if (options.trigger)
        said += " " + std::to_string(view.triggers()) + " déclenchements (" + *options.trigger + ").";
    if (view.heldOff() > 0)
        said += " " + std::to_string(view.heldOff()) + " autres ignorés, venus pendant le --holdoff du précédent.";
    if (windows) {
        said += " " + std::to_string(windows->windows()) + " fenêtres écrites, chacune un fichier.";
        if (windows->shortened() > 0)
            said += " " + std::to_string(windows->shortened())
                + " d'entre elles commencent après leur --pre : --pre-changes n'en garde que "
                + std::to_string(options.preChanges) + " changements.";
    }
    if (writer.merged() > 0)
        said += " " + std::to_string(writer.merged())
            + " changements tombés dans une même unité de temps du VCD qu'un autre n'y ont pas d'instant à eux :"
              " chaque unité garde sa valeur à sa fin (--timescale).";
    return said + "\n";
}

std::unique_ptr<record::Writer> writerFor(const WatchOptions& options, record::Output& output, WatchClock& clock)
{
    return record::formatRow(options.format).makeWriter(output, options.writerSetup(clock.wallNow()));
}

// The recording's writer, and the publisher beside it: every change to
// both; the end, the recording's own.
class AlsoPublished final : public record::Writer {
public:
    AlsoPublished(record::Writer& recorder, publish::Publisher& publisher)
        : recorder_(recorder)
        , publisher_(publisher)
    {}

    void begin() override { recorder_.begin(); }
    void change(const record::Change& change) override
    {
        recorder_.change(change);
        publisher_.change(change);
    }
    void end(nanoseconds sinceStart) override { recorder_.end(sinceStart); }
    std::optional<nanoseconds> heldUntil() const override { return recorder_.heldUntil(); }
    void timePassed(nanoseconds sinceStart) override { recorder_.timePassed(sinceStart); }
    unsigned long long merged() const override { return recorder_.merged(); }
    bool complete() const override { return recorder_.complete(); }

private:
    record::Writer& recorder_;
    publish::Publisher& publisher_;
};

int statusOf(publish::PublishError::Kind kind)
{
    using Kind = publish::PublishError::Kind;
    switch (kind) {
    case Kind::BadSetting:
        return kBadOptions;
    case Kind::UnknownHost:
        return kBrokerUnknown;
    case Kind::Unreachable:
        return kBrokerUnreachable;
    case Kind::NoAnswer:
        return kBrokerSilent;
    case Kind::CertificateRefused:
        return kCertificateRefused;
    case Kind::CredentialsRefused:
        return kCredentialsRefused;
    case Kind::Stopped:
        return kStopped;
    }
    return kBrokerUnreachable;
}

// The bench's name on the broker: the one given, or the host's and the
// ports', made an ID of the convention, so that two watches of one host
// are two benches. Throws PublishError where none can be made.
std::string benchName(const PublishOptions& options, const std::vector<int>& ports)
{
    if (options.bench)
        return *options.bench;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    if (auto id = publish::homieId(host)) {
        std::string node;
        for (const int port : ports)
            node += "-" + publish::nodeId(port);
        id->resize(std::min(id->size(), publish::kLongestBenchName - node.size()));
        while (!id->empty() && id->back() == '-')
            id->pop_back();
        return *id + node;
    }
    throw publish::PublishError(publish::PublishError::Kind::BadSetting,
                                "le nom de cette machine, « " + std::string(host)
                                    + " », ne peut pas nommer un banc : donnez-lui un nom par --bench, de lettres,"
                                      " de chiffres et de traits d'union.");
}

void writeAll(int descriptor, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(descriptor, text.data() + done, text.size() - done);
        if (n <= 0 && errno != EINTR)
            return;
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

} // namespace

void SystemClock::sleepUntil(steady_clock::time_point when)
{
    // An absolute time: however late this pass woke, the next one's time
    // stays where it was. The steady clock is CLOCK_MONOTONIC here.
    const auto since = when.time_since_epoch();
    const auto whole = duration_cast<seconds>(since);
    const timespec at{static_cast<time_t>(whole.count()),
                      static_cast<long>(duration_cast<nanoseconds>(since - whole).count())};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}

int runWatch(const WatchOptions& options, PortBus& bus, WatchClock& clock, RecordingFile& output, std::FILE* messages,
             publish::Publisher* publisher)
{
    const StopSignals stops;
    // After the watch's own summary, what was published: the broker told
    // the bench went, within its bound, whatever ended the watch.
    struct PublishingEnd {
        publish::Publisher* publisher;
        std::FILE* messages;
        ~PublishingEnd()
        {
            if (!publisher)
                return;
            publisher->end({});
            std::fputs(publisher->summary().c_str(), messages);
        }
    } const publishingEnd{publisher, messages};
    FileOutput file(output, stopAsked);
    TriggerWindows* windows = nullptr;
    std::unique_ptr<record::Writer> recorder;
    if (options.rotation) {
        recorder = std::make_unique<RotatingRecording>(options, file, messages);
    } else if (options.windowed()) {
        auto windowed = std::make_unique<TriggerWindows>(options, file);
        windows = windowed.get();
        recorder = std::move(windowed);
    } else {
        recorder = writerFor(options, file, clock);
    }
    std::optional<AlsoPublished> alsoPublished;
    if (publisher)
        alsoPublished.emplace(*recorder, *publisher);
    record::Writer* const writer = alsoPublished ? &*alsoPublished : recorder.get();
    PortPolling polling(bus);
    TerminalView view(polling, bus, options, *writer, file, clock, stopAsked);
    const auto lasted = [&view] { return view.started() ? view.sinceStart() : nanoseconds(0); };
    // The end of a recording, whatever ended it: its last time written,
    // and all of it flushed. Nothing, where nothing was read.
    const auto finish = [&] {
        if (!view.started())
            return;
        writer->end(view.sinceStart());
        file.flush();
    };
    try {
        writer->begin();
        polling.gobtnClick(view);
        const nanoseconds readFor = lasted();
        finish();
        std::fputs(summary(options, view, *writer, windows, readFor).c_str(), messages);
        return kStopped;
    } catch (const StoppedWhileWriting&) {
        std::fputs((summary(options, view, *writer, windows, lasted())
                    + "lecport : la sortie ne prenait plus rien quand l'arrêt est venu ; ce qui restait à y écrire"
                      " ne l'a pas été.\n")
                       .c_str(),
                   messages);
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

// The watch, and where asked, its publishing: the broker's connection
// first, then the reading.
int publishing(const WatchOptions& options, PortBus& bus, WatchClock& clock, RecordingFile& output, std::FILE* messages)
{
    if (!options.publish)
        return runWatch(options, bus, clock, output, messages);
    // A stop is heard from here on, while the broker is waited for too.
    const StopSignals stops;
    try {
        const PublishOptions& asked = *options.publish;
        publish::PublishSettings settings{
            asked.broker, benchName(asked, options.ports()), options.port, std::nullopt, asked.caFile, asked.queue};
        settings.secondPort = options.secondPort;
        if (asked.credentials)
            settings.credentials = publish::readCredentials(*asked.credentials);
        settings.trigger = options.trigger;
        publish::BrokerConnection client;
        publish::Publisher publisher(client, std::move(settings));
        publisher.start([] { return stopAsked != 0; });
        return runWatch(options, bus, clock, output, messages, &publisher);
    } catch (const publish::PublishError& error) {
        if (error.kind() == publish::PublishError::Kind::Stopped) {
            std::fputs("lecport : arrêté pendant la connexion au courtier, avant toute lecture : 0 passage, 0"
                       " changement.\n",
                       messages);
            return kStopped;
        }
        std::fprintf(messages, "lecport : %s\n", error.what());
        return statusOf(error.kind());
    }
}

int watchProgram(const WatchArguments& arguments, PortBus& bus, WatchClock& clock, int standardOutput,
                 std::FILE* messages)
{
    const auto parsed = parseWatchOptions(arguments.arguments);
    if (const auto* bad = std::get_if<BadOptions>(&parsed)) {
        std::fprintf(messages, "lecport : %s\n", whereRefused(*bad, arguments).c_str());
        return kBadOptions;
    }
    if (std::holds_alternative<HelpAsked>(parsed) || std::holds_alternative<VersionAsked>(parsed)) {
        writeAll(standardOutput,
                 std::holds_alternative<HelpAsked>(parsed) ? watchHelp() : "lecport " LECPORT_VERSION "\n");
        return kStopped;
    }
    const WatchOptions& options = std::get<WatchOptions>(parsed);
    if (!options.output) {
        RecordingFile output = RecordingFile::standardOutput(standardOutput);
        return publishing(options, bus, clock, output, messages);
    }
    // Each file of a rotated recording is made at its first change, and
    // each of a windowed one at its trigger.
    if (options.rotation || options.windowed()) {
        RecordingFile none(-1, *options.output);
        return publishing(options, bus, clock, none, messages);
    }
    std::optional<RecordingFile> output;
    try {
        output.emplace(RecordingFile::open(*options.output, options.force, record::readersOf(options.ports())));
    } catch (const OutputError& error) {
        std::fprintf(messages, "lecport : %s\n", error.what());
        return kOutputFailed;
    }
    return publishing(options, bus, clock, *output, messages);
}

} // namespace lecport::watch
