// SPDX-License-Identifier: MIT
//
// What one polling pass costs on the real window, next to the one call of
// the event pump that every pass must make; then a soak that shows nothing
// is rewritten, and nothing kept, on unchanged passes.
//
// With --short, a few passes of each and a short soak: the soak's checks and
// the exit code are what count there, never the times.
#include "application.h"
#include "main_window.h"
#include "polling/port_bus.h"
#include "polling/port_polling.h"
#include "port/renderings.h"
#include "screen_text.h"

#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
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
};

constexpr Sizes kFull{20000, 5, 0.5, 10'000'000, 1000};
// Enough changes for the byte to go round every value several times.
constexpr Sizes kShort{200, 1, 0.01, 300'000, 100};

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
};

Program* program = nullptr;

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
    {
    }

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
    return {screenText(renderDecimal(value)), screenText(renderCharacter(value)),
            screenText(renderBinary(value)), screenText(renderHex(value))};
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
std::uint64_t expectedUpdates(const std::array<QString, 4>& shownBefore, PortValue first,
                              std::uint64_t changes)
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
    std::printf("soak: peak resident memory %ld KiB before, %ld KiB after (growth %ld KiB, goal <= 1024)\n",
                before, after, growth);
    return updates == expected && growth <= 1024;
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

    using Benchmark = void (*)(benchmark::State&);
    const std::pair<const char*, Benchmark> benchmarks[] = {{"a_bareEventPump", bareEventPump},
                                                            {"b_unchangedPass", unchangedPass},
                                                            {"c_changedPass", changedPass},
                                                            {"d_fourRenderings", fourRenderings}};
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
    std::printf("\n");
    return soak() ? 0 : 1;
}
