// SPDX-License-Identifier: MIT
//
// What the windows around triggers keep, and that they keep nothing more:
// the watch over a port of the bench's own, on a clock of a microsecond a
// pass. First a soak, triggers firing every few milliseconds, each window
// a file: the peak memory must not grow from a tenth of it to the whole.
// Then the ring of --pre filled past its bound with no trigger at all: what
// that takes, against the 32 bytes a change the manual states.
//   trigger_memory RING_CHANGES SOAK_PASSES
#include "watch/watch.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace std::chrono;
using namespace lecport;

// The byte is what a pass makes of its number; a pass is a microsecond.
class CountingPort final : public PortBus, public watch::WatchClock {
public:
    explicit CountingPort(PortValue (*valueAt)(unsigned long long pass))
        : valueAt_(valueAt)
    {}

    PortValue read(PortAddress) override { return valueAt_(passes_); }
    void write(PortAddress, PortValue) override { ++passes_; }
    steady_clock::time_point now() override { return steady_clock::time_point(microseconds(passes_)); }
    record::WallTime wallNow() override { return record::WallTime(seconds(1797451445) + microseconds(passes_)); }
    void sleepUntil(steady_clock::time_point) override {}

private:
    PortValue (*valueAt_)(unsigned long long pass);
    unsigned long long passes_ = 0;
};

long peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

int watchOnce(watch::WatchOptions options, PortValue (*valueAt)(unsigned long long))
{
    CountingPort port(valueAt);
    watch::RecordingFile none(-1, *options.output);
    std::FILE* messages = std::tmpfile();
    const int status = watch::runWatch(options, port, port, none, messages);
    std::fclose(messages);
    return status;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fputs("usage: trigger_memory RING_CHANGES SOAK_PASSES\n", stderr);
        return 2;
    }
    const unsigned long long ring = std::strtoull(argv[1], nullptr, 10);
    const unsigned long long soak = std::strtoull(argv[2], nullptr, 10);
    char folder[] = "/tmp/lecport-trigger-memory-XXXXXX";
    if (!mkdtemp(folder))
        return 2;

    watch::WatchOptions options;
    options.port = 1; // Port B
    options.format = record::Format::Vcd;
    options.output = std::string(folder) + "/w.vcd";
    options.trigger = "B=0x00";

    // The byte moves every 16 passes: 0x00, and a trigger, every 4,096 µs,
    // each window 2 ms long, a file of its own.
    options.pre = milliseconds(1);
    options.post = milliseconds(1);
    const auto slow = [](unsigned long long pass) { return static_cast<PortValue>(pass / 16); };
    options.count = soak / 160;
    int status = watchOnce(options, slow);
    const long warm = peakMiB();
    options.count = soak / 16;
    status |= watchOnce(options, slow);
    const long soaked = peakMiB();
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++files;
    std::printf("trigger_memory: soak of %llu passes after a tenth of it, %zu windows written in all: peak %ld MiB"
                " after the tenth, %ld MiB after the whole (growth %ld MiB, goal 0)\n",
                soak, files, warm, soaked, soaked - warm);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);

    // Never 0x00, so never a trigger: the ring fills to its bound and
    // stays there.
    options.pre = seconds(1000);
    options.post.reset();
    options.preChanges = ring;
    options.count = 2 * ring;
    const auto neverZero = [](unsigned long long pass) { return static_cast<PortValue>(1 + pass % 255); };
    status |= watchOnce(options, neverZero);
    const long filled = peakMiB();
    const double stated = static_cast<double>(ring) * 32 / (1024.0 * 1024.0);
    std::printf("trigger_memory: a ring of %llu changes: peak %ld MiB, %ld MiB more (stated: %.1f MiB)\n", ring, filled,
                filled - soaked, stated);
    std::filesystem::remove_all(folder);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow and red zones count too: only the soak's
    // growth is judged.
    const bool ringHeld = true;
#else
    const bool ringHeld = static_cast<double>(filled - soaked) <= stated * 1.25 + 1;
#endif
    const bool held = soaked - warm <= 1 && ringHeld;
    return status == 0 && held ? 0 : 1;
}
