// SPDX-License-Identifier: MIT
//
// What a watch of an unchanging port costs the machine: the processor time
// it takes (getrusage) for as long as it runs, as fast as it can, paced by
// --rate, and "Clavier" through the input layer with no key typed, waiting
// for the kernel; and, paced, how late each pass wakes after its time.
// Never the machine's ports: a bus that always reads the same byte, and
// for "Clavier" a keyboard whose event device is a pipe nobody writes to,
// waited on by the kernel as an event device is.
//   idle_watch SECONDS
#include "input/keyboard_bus.h"
#include "watch/watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using namespace lecport;

class UnchangingBus final : public PortBus {
public:
    PortValue read(PortAddress) override { return 0x5A; }
    void write(PortAddress, PortValue) override {}
};

// The system's clocks, noting how late each pause ends.
class LatenessClock final : public watch::WatchClock {
public:
    steady_clock::time_point now() override { return system_.now(); }
    record::WallTime wallNow() override { return system_.wallNow(); }
    void sleepUntil(steady_clock::time_point when) override
    {
        system_.sleepUntil(when);
        lateness.push_back(system_.now() - when);
    }

    std::vector<steady_clock::duration> lateness;

private:
    watch::SystemClock system_;
};

// An event device with no event ever: a pipe's reading end.
class SilentDevice final : public input::EventDevice {
public:
    SilentDevice()
    {
        if (pipe2(ends_, O_NONBLOCK | O_CLOEXEC) != 0)
            throw input::SystemFailure{errno};
    }
    ~SilentDevice() override
    {
        close(ends_[0]);
        close(ends_[1]);
    }
    SilentDevice(const SilentDevice&) = delete;
    SilentDevice& operator=(const SilentDevice&) = delete;

    std::size_t take(std::span<input::InputEvent>) override { return 0; }
    void waitForEvents(nanoseconds within) override
    {
        pollfd device{ends_[0], POLLIN, 0};
        const timespec bound{static_cast<time_t>(within.count() / 1'000'000'000),
                             static_cast<long>(within.count() % 1'000'000'000)};
        if (ppoll(&device, 1, &bound, nullptr) < 0 && errno != EINTR)
            throw input::SystemFailure{errno};
    }

private:
    int ends_[2]{-1, -1};
};

class OneKeyboard final : public input::InputDevices {
public:
    std::vector<input::EventDeviceInfo> list() override
    {
        return {{"/dev/input/event0", "AT Translated Set 2 keyboard", "isa0060/serio0/input0"}};
    }
    std::unique_ptr<input::EventDevice> open(const std::string&) override { return std::make_unique<SilentDevice>(); }
    std::optional<devices::DeviceAccess> access(const std::string&) override { return std::nullopt; }
};

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double microsecondsOf(steady_clock::duration duration)
{
    return duration_cast<nanoseconds>(duration).count() / 1e3;
}

struct Case {
    const char* name;
    std::vector<std::string> options;
    bool clavier;
    const char* goal;
};

} // namespace

int main(int argc, char* argv[])
{
    const double seconds = argc == 2 ? std::stod(argv[1]) : 10;
    const std::string runFor = std::to_string(seconds);
    const std::vector<Case> cases{
        {"Port B, as fast as it goes", {}, false, "today's pace"},
        {"Port B, --rate 1000", {"--rate", "1000"}, false, "at most 2 %"},
        {"Port B, --rate 10000", {"--rate", "10000"}, false, ""},
        {"Clavier, input layer, no key", {}, true, "at most 1 %"},
    };
    std::printf("Over %g s of a port that never changes (one processor = 100 %%):\n\n", seconds);
    std::printf("%-30s %9s %12s %12s %12s %12s\n", "watch", "processor", "late median", "late p99", "late worst",
                "goal");
    // The watch's own summaries would break the table.
    std::FILE* messages = std::fopen("/dev/null", "w");
    for (const Case& row : cases) {
        std::vector<std::string> arguments{
            "idle_watch", "--watch", row.clavier ? "Clavier" : "Port B", "--duration", runFor, "--output", "/dev/null"};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        UnchangingBus bus;
        OneKeyboard keyboard;
        input::KeyboardBus keyboardBus(bus, keyboard);
        LatenessClock clock;
        const auto wallStart = steady_clock::now();
        const double processorStart = processorSeconds();
        const int status = watch::watchProgram(arguments, row.clavier ? static_cast<PortBus&>(keyboardBus) : bus, clock,
                                               STDOUT_FILENO, messages);
        const double share = (processorSeconds() - processorStart)
            / duration_cast<duration<double>>(steady_clock::now() - wallStart).count();
        if (status != watch::kStopped) {
            std::fprintf(stderr, "idle_watch: the watch of %s ended with status %d\n", row.name, status);
            return 1;
        }
        std::string median = "-", worst = "-", p99 = "-";
        if (!clock.lateness.empty()) {
            auto& late = clock.lateness;
            std::sort(late.begin(), late.end());
            const auto at = [&late](double quantile) {
                char text[32];
                std::snprintf(text, sizeof text, "%.1f µs",
                              microsecondsOf(late[static_cast<std::size_t>(quantile * (late.size() - 1))]));
                return std::string(text);
            };
            median = at(0.5);
            p99 = at(0.99);
            worst = at(1.0);
        }
        std::printf("%-30s %8.2f %% %12s %12s %12s %12s\n", row.name, 100 * share, median.c_str(), p99.c_str(),
                    worst.c_str(), row.goal);
    }
    return 0;
}
