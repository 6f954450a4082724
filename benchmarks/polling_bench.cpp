// SPDX-License-Identifier: MIT
//
// What one polling pass costs on the real window, next to the one call of
// the event pump that every pass must make; then a soak that shows nothing
// is rewritten, and nothing kept, on unchanged passes. Then the same of the
// watch, the reading with no window: its pass next to a bare loop that
// writes the mode word, reads and compares through the same bus, with a
// clock that costs nothing and with the real one, read once a pass; a
// change written as CSV to a regular file; the unchanged pass with a
// trigger armed; a pass over two ports against two over one; and a soak
// that shows the file grows with the changes only. Last, the chronogram: the polling's passes with it open and
// rolling against closed, and a repaint of a million changes.
//
// With --short, a few passes of each and short soaks: the soaks' checks and
// the exit code are what count there, never the times.
#include "bare_loop.h"
#include "polling/port_bus.h"
#include "polling/port_polling.h"
#include "port/port_table.h"
#include "port/renderings.h"
#include "watch/file_output.h"
#include "watch/terminal_view.h"
#include "window/application.h"
#include "window/chronogram.h"
#include "window/chronogram_view.h"
#include "window/main_window.h"
#include "window/screen_text.h"

#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace {

using namespace lecport;

constexpr int kPortB = 1;

struct Sizes {
    benchmark::IterationCount passesPerReading;
    int repetitions;
    double minSeconds; // of each benchmark's repetitions
    std::uint64_t soakPasses;
    std::uint64_t soakPassesPerChange;
    int chronogramRounds;
    std::uint64_t passesPerChronogramRound;
};

constexpr Sizes kFull{20000, 5, 0.5, 10'000'000, 1000, 10, 2000};
// Enough changes for the byte to go round every value several times.
constexpr Sizes kShort{200, 1, 0.01, 300'000, 100, 1, 200};

Sizes sizes = kFull;

// A bus that costs next to nothing. The mode word is written once a pass,
// so it counts the passes: the byte moves on every `passesPerChange` of
// them, and "stop" is pressed in the last one.
class BenchBus final : public PortBus {
public:
    void arm(PortPolling& polling, std::uint64_t passes, std::uint64_t passesPerChange)
    {
        polling_ = &polling;
        writes_ = 0;
        lastWrite_ = passes + 1; // one more as the reading starts
        passesPerChange_ = passesPerChange;
        changes_ = 0;
    }

    std::uint64_t changes() const { return changes_; }
    PortValue value() const { return value_; }

    PortValue read(PortAddress) override { return value_; }

    void write(PortAddress, PortValue) override
    {
        ++writes_;
        if (passesPerChange_ != 0 && writes_ % passesPerChange_ == 0) {
            ++value_;
            ++changes_;
        }
        if (writes_ == lastWrite_)
            polling_->stopbtnClick();
    }

private:
    PortPolling* polling_ = nullptr;
    std::uint64_t writes_ = 0;
    std::uint64_t lastWrite_ = 0;
    std::uint64_t passesPerChange_ = 0;
    std::uint64_t changes_ = 0;
    PortValue value_ = 0x41;
};

struct Program {
    BenchBus bus;
    PortPolling polling{bus};
    TForm1 form{polling};
    QToolButton* lecture = nullptr;

    Program()
    {
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            qFatal("the window was never shown");
        form.findChild<QComboBox*>(QStringLiteral("Port"))->setCurrentIndex(kPortB);
        lecture = form.findChild<QToolButton*>(QStringLiteral("gobtn"));
    }

    // One reading of Port B through the window's own "lecture" button.
    void read(std::uint64_t passes, std::uint64_t passesPerChange)
    {
        bus.arm(polling, passes, passesPerChange);
        lecture->click();
    }

    // The chronogram, opened from its label as a user opens it, or closed.
    void showChronogram(bool shown)
    {
        if (!shown) {
            if (form.chronogram())
                form.chronogram()->hide();
            return;
        }
        auto* label = form.findChild<QLabel*>(QStringLiteral("Label9"));
        QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, label->mapTo(&form, label->rect().center()));
        if (!form.chronogram() || !QTest::qWaitForWindowExposed(form.chronogram()))
            qFatal("the chronogram was never shown");
    }
};

Program* program = nullptr;

// A clock that costs a call and nothing more: the watch's pass with it is
// its pass but for reading the real clock, whose cost is measured apart.
class FreeClock final : public watch::WatchClock {
public:
    std::chrono::steady_clock::time_point now() override
    {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(++ticks_));
    }
    record::WallTime wallNow() override { return {}; }
    void sleepUntil(std::chrono::steady_clock::time_point) override {}

private:
    std::int64_t ticks_ = 0;
};

// The watch over the same bus, its output a file of the bench's own.
struct Headless {
    BenchBus bus;
    PortPolling polling{bus};
    watch::SystemClock clock;
    FreeClock freeClock;
    std::string path;
    int descriptor;
    watch::RecordingFile file;
    volatile std::sig_atomic_t stopAsked = 0;
    watch::FileOutput output;
    std::unique_ptr<record::Writer> writer;
    watch::WatchOptions options;

    explicit Headless(std::string name)
        : path(std::move(name))
        , descriptor(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
        , file(descriptor, path)
        , output(file, stopAsked)
        , writer(record::csvWriter(output))
    {
        options.port = kPortB;
        writer->begin();
    }
    ~Headless()
    {
        close(descriptor);
        unlink(path.c_str());
    }

    // One reading of Port B, as the watch makes it.
    void read(std::uint64_t passes, std::uint64_t passesPerChange, watch::WatchClock& readClock)
    {
        bus.arm(polling, passes, passesPerChange);
        watch::TerminalView view(polling, bus, options, *writer, output, readClock, stopAsked);
        polling.gobtnClick(view);
        output.flush();
    }

    long fileSize() const { return lseek(descriptor, 0, SEEK_CUR); }
};

Headless* headless = nullptr;

void bareEventPump(benchmark::State& state)
{
    for (auto _ : state)
        QCoreApplication::processEvents();
}

void unchangedPass(benchmark::State& state)
{
    while (state.KeepRunningBatch(sizes.passesPerReading))
        program->read(sizes.passesPerReading, 0);
}

void changedPass(benchmark::State& state)
{
    while (state.KeepRunningBatch(sizes.passesPerReading))
        program->read(sizes.passesPerReading, 1);
}

// Passes a second with the chronogram open and rolling beside the window,
// over the same with it closed, the byte changing every pass. Rounds
// alternate the two, so that the machine's drift from one second to the
// next falls on both alike.
double chronogramOpenOverClosed()
{
    using Clock = std::chrono::steady_clock;
    Clock::duration closed{};
    Clock::duration open{};
    for (int round = 0; round < sizes.chronogramRounds; ++round) {
        for (const bool shown : {false, true}) {
            program->showChronogram(shown);
            const auto start = Clock::now();
            program->read(sizes.passesPerChronogramRound, 1);
            (shown ? open : closed) += Clock::now() - start;
        }
    }
    program->showChronogram(false);
    return std::chrono::duration<double>(closed) / std::chrono::duration<double>(open);
}

// A million changes over ten seconds, then the view zoomed out to all of
// them, repainted at once: the thinning keeps it to the columns' cost.
void repaintOfAMillionChanges(benchmark::State& state)
{
    static record::History history;
    static const bool recorded = [] {
        constexpr std::int64_t kChanges = 1'000'000;
        history.readingStarted(kPortB, std::chrono::nanoseconds(0));
        for (std::int64_t change = 0; change < kChanges; ++change)
            history.valueShown(static_cast<PortValue>(change * 37), std::chrono::nanoseconds(change * 10'000));
        history.readingEnded(std::chrono::nanoseconds(kChanges * 10'000));
        return true;
    }();
    (void)recorded;
    ChronogramWindow window(history, std::chrono::system_clock::now());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qFatal("the chronogram was never shown");
    window.setPaused(true);
    window.view().setRange(0, history.latest());
    for (auto _ : state)
        window.view().repaint();
}

void bareHeadlessLoop(benchmark::State& state)
{
    PortValue last = headless->bus.read(kPorts[kPortB].address);
    while (state.KeepRunningBatch(sizes.passesPerReading)) {
        headless->bus.arm(headless->polling, sizes.passesPerReading, 0);
        last = bench::bareLoop(headless->bus, last, sizes.passesPerReading);
        benchmark::DoNotOptimize(last);
    }
}

void headlessUnchangedPass(benchmark::State& state)
{
    while (state.KeepRunningBatch(sizes.passesPerReading))
        headless->read(sizes.passesPerReading, 0, headless->clock);
}

void headlessUnchangedPassButForItsClock(benchmark::State& state)
{
    while (state.KeepRunningBatch(sizes.passesPerReading))
        headless->read(sizes.passesPerReading, 0, headless->freeClock);
}

// One pass over Port B and Port C: a mode word and two reads, where two
// passes over one port make two of each.
void headlessUnchangedPassOfTwoPorts(benchmark::State& state)
{
    headless->options.secondPort = kPortB + 1;
    while (state.KeepRunningBatch(sizes.passesPerReading))
        headless->read(sizes.passesPerReading, 0, headless->clock);
    headless->options.secondPort.reset();
}

// The same with a trigger armed, which only a change looks at.
void headlessUnchangedPassTriggerArmed(benchmark::State& state)
{
    headless->options.trigger = "PB3=r,B&0x0F=0x05";
    while (state.KeepRunningBatch(sizes.passesPerReading))
        headless->read(sizes.passesPerReading, 0, headless->clock);
    headless->options.trigger.reset();
}

// A change every pass, each a CSV row of the regular file.
void headlessCsvChange(benchmark::State& state)
{
    while (state.KeepRunningBatch(sizes.passesPerReading))
        headless->read(sizes.passesPerReading, 1, headless->clock);
}

// What the watch's pass adds for the longest interval and --duration.
void steadyClock(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(headless->clock.now());
}

void fourRenderings(benchmark::State& state)
{
    PortValue value = 0;
    for (auto _ : state) {
        ++value;
        benchmark::DoNotOptimize(renderDecimal(value));
        benchmark::DoNotOptimize(renderCharacter(value));
        benchmark::DoNotOptimize(renderBinary(value));
        benchmark::DoNotOptimize(renderHex(value));
    }
}

// Keeps the median time of each benchmark beside the usual console table.
class MedianReporter final : public benchmark::ConsoleReporter {
public:
    MedianReporter()
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular)
    {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> medians; // nanoseconds
};

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

constexpr const char* kValueFields[] = {"Bs10", "Ascii", "BS2", "Bs16"};

// What the four value fields show for a byte, in their order.
std::array<QString, 4> shownTexts(PortValue value)
{
    return {screenText(renderDecimal(value)), screenText(renderCharacter(value)), screenText(renderBinary(value)),
            screenText(renderHex(value))};
}

int differing(const std::array<QString, 4>& before, const std::array<QString, 4>& after)
{
    int count = 0;
    for (std::size_t field = 0; field < before.size(); ++field)
        count += before[field] != after[field] ? 1 : 0;
    return count;
}

// A field is rewritten exactly when its text changes. Some neighbouring
// bytes look alike in a field (the codes Windows-1252 leaves undefined all
// show "\uFFFD"), so the count comes from the renderings themselves: the
// reading's first value against what the fields showed, then each change,
// the byte going up by one.
std::uint64_t expectedUpdates(const std::array<QString, 4>& shownBefore, PortValue first, std::uint64_t changes)
{
    std::uint64_t updates = differing(shownBefore, shownTexts(first));
    PortValue value = first;
    for (std::uint64_t change = 0; change < changes; ++change, ++value)
        updates += differing(shownTexts(value), shownTexts(static_cast<PortValue>(value + 1)));
    return updates;
}

// Nothing is rewritten on an unchanged pass, and nothing is kept.
bool soak()
{
    std::array<QLineEdit*, 4> fields{};
    std::array<QString, 4> shownBefore;
    for (std::size_t field = 0; field < fields.size(); ++field) {
        fields[field] = program->form.findChild<QLineEdit*>(QString::fromLatin1(kValueFields[field]));
        shownBefore[field] = fields[field]->text();
    }
    const PortValue first = program->bus.value();
    std::uint64_t updates = 0;
    QList<QMetaObject::Connection> counters;
    for (QLineEdit* field : fields)
        counters << QObject::connect(field, &QLineEdit::textChanged, &program->form, [&updates] { ++updates; });
    const long before = peakResidentKiB();
    program->read(sizes.soakPasses, sizes.soakPassesPerChange);
    const long after = peakResidentKiB();
    for (const auto& counter : counters)
        QObject::disconnect(counter);

    const std::uint64_t changes = program->bus.changes();
    const std::uint64_t expected = expectedUpdates(shownBefore, first, changes);
    const long growth = after - before;
    std::printf("soak: %llu passes, %llu changes, %llu field updates (expected %llu)\n",
                static_cast<unsigned long long>(sizes.soakPasses), static_cast<unsigned long long>(changes),
                static_cast<unsigned long long>(updates), static_cast<unsigned long long>(expected));
    std::printf("soak: peak resident memory %ld KiB before, %ld KiB after (growth %ld KiB, goal <= 1024)\n", before,
                after, growth);
    return updates == expected && growth <= 1024;
}

// The watch's file grows by one row a change and by nothing else, and the
// process keeps nothing, over many passes.
bool headlessSoak()
{
    const long sizeBefore = headless->fileSize();
    const long before = peakResidentKiB();
    headless->read(sizes.soakPasses, sizes.soakPassesPerChange, headless->clock);
    const long after = peakResidentKiB();
    const long grown = headless->fileSize() - sizeBefore;
    // The reading's first value, then each change: rows of the same
    // length but for the decimal and character fields.
    const std::uint64_t rows = headless->bus.changes() + 1;
    const long growth = after - before;
    const bool rowsOnly = grown >= static_cast<long>(rows * 70) && grown <= static_cast<long>(rows * 80);
    std::printf("headless soak: %llu passes, %llu changes, file grown by %ld bytes (%.1f a row)\n",
                static_cast<unsigned long long>(sizes.soakPasses),
                static_cast<unsigned long long>(headless->bus.changes()), grown,
                static_cast<double>(grown) / static_cast<double>(rows));
    std::printf("headless soak: peak resident memory %ld KiB before, %ld KiB after (growth %ld KiB, goal <= 1024)\n",
                before, after, growth);
    return rowsOnly && growth <= 1024;
}

// Takes the program's own option out of the arguments, which Google
// Benchmark then reads.
bool takeShortOption(int& argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0) {
            for (int j = i; j < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    if (takeShortOption(argc, argv))
        sizes = kShort;
    Application application(argc, argv);
    Program shown;
    program = &shown;
    Headless watch("/tmp/lecport-bench-" + std::to_string(getpid()) + ".csv");
    headless = &watch;

    using Benchmark = void (*)(benchmark::State&);
    const std::pair<const char*, Benchmark> benchmarks[] = {
        {"a_bareEventPump", bareEventPump},
        {"b_unchangedPass", unchangedPass},
        {"c_changedPass", changedPass},
        {"d_fourRenderings", fourRenderings},
        {"e_bareHeadlessLoop", bareHeadlessLoop},
        {"f_headlessUnchangedPass", headlessUnchangedPass},
        {"g_headlessUnchangedPassButForItsClock", headlessUnchangedPassButForItsClock},
        {"h_steadyClock", steadyClock},
        {"i_headlessCsvChange", headlessCsvChange},
        {"j_repaintOfAMillionChanges", repaintOfAMillionChanges},
        {"k_headlessUnchangedPassTriggerArmed", headlessUnchangedPassTriggerArmed},
        {"l_headlessUnchangedPassOfTwoPorts", headlessUnchangedPassOfTwoPorts}};
    for (const auto& [name, function] : benchmarks)
        benchmark::RegisterBenchmark(name, function)
            ->Repetitions(sizes.repetitions)
            ->MinTime(sizes.minSeconds)
            ->ReportAggregatesOnly(true);
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double pump = reporter.medians["a_bareEventPump"];
    const double pass = reporter.medians["b_unchangedPass"];
    if (pump > 0 && pass > 0) {
        std::printf("\nunchanged pass / bare event pump: %.3f (goal <= 1.10)\n", pass / pump);
        std::printf("unchanged passes per second: %.0f\n", 1e9 / pass);
        std::printf("changed pass / bare event pump: %.3f\n", reporter.medians["c_changedPass"] / pump);
    }
    const double bare = reporter.medians["e_bareHeadlessLoop"];
    const double headlessPass = reporter.medians["f_headlessUnchangedPass"];
    const double butForItsClock = reporter.medians["g_headlessUnchangedPassButForItsClock"];
    if (bare > 0 && headlessPass > 0 && butForItsClock > 0) {
        const double clock = reporter.medians["h_steadyClock"];
        std::printf("headless unchanged pass, beyond its clock / bare loop: %.3f (goal <= 1.5; %.1f ns less the"
                    " clock's %.1f ns, against %.1f ns)\n",
                    (headlessPass - clock) / bare, headlessPass, clock, bare);
        // The real clock's wait hides some of the pass's own work; with a
        // clock that costs only its call, nothing does.
        std::printf("the same with a clock that costs only its call: %.3f (%.1f ns)\n", butForItsClock / bare,
                    butForItsClock);
        std::printf("the clock a headless pass reads, for the longest interval and --duration: %.1f ns a pass"
                    " (goal <= 30; the steady clock alone %.1f ns)\n",
                    headlessPass - butForItsClock, clock);
        // Two bus accesses a pass, each about a microsecond on a real ISA
        // card: what the ratio is where the bus costs what it costs.
        constexpr double kRealPass = 2000;
        std::printf("headless unchanged pass, its clock included / bare loop, with a real ISA bus's two accesses"
                    " a pass (about 2000 ns): %.3f\n",
                    (headlessPass + kRealPass) / (bare + kRealPass));
        std::printf("headless unchanged passes per second: %.0f\n", 1e9 / headlessPass);
        std::printf("headless unchanged pass with a trigger armed / without: %.3f (goal <= 1.05)\n",
                    reporter.medians["k_headlessUnchangedPassTriggerArmed"] / headlessPass);
        // Three accesses of a real ISA card against the four of two passes.
        const double twoPorts = reporter.medians["l_headlessUnchangedPassOfTwoPorts"];
        std::printf("headless unchanged pass over two ports / two over one: %.3f (goal <= 1.05); with a real ISA"
                    " bus's accesses (three against four, about 1000 ns each): %.3f\n",
                    twoPorts / (2 * headlessPass), (twoPorts + 3000) / (2 * (headlessPass + kRealPass)));
        std::printf("a change written as CSV to a regular file, whole pass: %.0f ns (goal <= 2000)\n",
                    reporter.medians["i_headlessCsvChange"]);
    }
    std::printf("passes per second, the byte changing every pass, with the chronogram open and rolling / closed:"
                " %.3f (goal >= 0.9; %d rounds of %llu passes each way, alternated)\n",
                chronogramOpenOverClosed(), sizes.chronogramRounds,
                static_cast<unsigned long long>(sizes.passesPerChronogramRound));
    if (const double repaint = reporter.medians["j_repaintOfAMillionChanges"]; repaint > 0)
        std::printf("a repaint of 10^6 changes, zoomed out to all of them: %.1f ms (goal <= 16)\n", repaint / 1e6);
    std::printf("\n");
    const bool windowSoak = soak();
    const bool watchSoak = headlessSoak();
    return windowSoak && watchSoak ? 0 : 1;
}
