// SPDX-License-Identifier: MIT
//
// What one polling pass costs on the real window, next to the one call of
// the event pump that every pass must make; then a soak that shows nothing
// is rewritten, and nothing kept, on unchanged passes.
#include "application.h"
#include "main_window.h"
#include "polling/port_bus.h"
#include "polling/port_polling.h"
#include "port/renderings.h"

#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace {

using namespace lecport;

constexpr int kPortB = 1;
constexpr benchmark::IterationCount kPassesPerReading = 20000;
constexpr std::uint64_t kSoakPasses = 10'000'000;
constexpr std::uint64_t kSoakPassesPerChange = 1000;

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
    while (state.KeepRunningBatch(kPassesPerReading))
        program->read(kPassesPerReading, 0);
}

void changedPass(benchmark::State& state)
{
    while (state.KeepRunningBatch(kPassesPerReading))
        program->read(kPassesPerReading, 1);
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

// Every change rewrites the four value fields once; anything more would be
// a rewrite on an unchanged pass.
bool soak()
{
    std::uint64_t updates = 0;
    QList<QMetaObject::Connection> counters;
    for (const char* name : {"Bs10", "Ascii", "BS2", "Bs16"})
        counters << QObject::connect(program->form.findChild<QLineEdit*>(QString::fromLatin1(name)),
                                     &QLineEdit::textChanged, &program->form, [&updates] { ++updates; });
    const long before = peakResidentKiB();
    program->read(kSoakPasses, kSoakPassesPerChange);
    const long after = peakResidentKiB();
    for (const auto& counter : counters)
        QObject::disconnect(counter);

    const std::uint64_t changes = program->bus.changes();
    const long growth = after - before;
    std::printf("soak: %llu passes, %llu changes, %llu field updates (expected %llu)\n",
                static_cast<unsigned long long>(kSoakPasses), static_cast<unsigned long long>(changes),
                static_cast<unsigned long long>(updates), static_cast<unsigned long long>(4 * changes));
    std::printf("soak: peak resident memory %ld KiB before, %ld KiB after (growth %ld KiB, goal <= 1024)\n",
                before, after, growth);
    return updates == 4 * changes && growth <= 1024;
}

} // namespace

int main(int argc, char* argv[])
{
    Application application(argc, argv);
    Program shown;
    program = &shown;

    using Benchmark = void (*)(benchmark::State&);
    const std::pair<const char*, Benchmark> benchmarks[] = {{"a_bareEventPump", bareEventPump},
                                                            {"b_unchangedPass", unchangedPass},
                                                            {"c_changedPass", changedPass},
                                                            {"d_fourRenderings", fourRenderings}};
    for (const auto& [name, function] : benchmarks)
        benchmark::RegisterBenchmark(name, function)->Repetitions(5)->ReportAggregatesOnly(true);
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
