// SPDX-License-Identifier: MIT
//
// The watch program, its command line and its files as it makes them, over
// a bus of the test's own instead of the machine's ports: port B starts
// at 0x41 (PB0 and PB6 high); 1 ms in, PB1 goes high (0x43), 10 µs later
// PB6 low (0x03); at 2.5 ms every line goes high (0xFF), and 10 µs later
// low (0x00). With --count 4, the recording stops 10 µs after that, at
// 2.52 ms. Any port reads the same.
//
// With --changing-every MS first, the port counts instead, 0, 1, 2… a step
// every MS milliseconds on the real clock, and the watch passes every
// 200 µs, so that many watches at once leave the machine to the others.
//   watch_recording [--changing-every MS] OPTION...
#include "support/stepped_bus.h"
#include "watch/watch.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;

class CountingBus final : public lecport::PortBus {
public:
    explicit CountingBus(milliseconds step)
        : step_(step)
    {}

    lecport::PortValue read(lecport::PortAddress) override
    {
        return static_cast<lecport::PortValue>((steady_clock::now() - start_) / step_);
    }
    // The mode word, once a pass: the pass's pace.
    void write(lecport::PortAddress, lecport::PortValue) override { std::this_thread::sleep_for(microseconds(200)); }

private:
    steady_clock::time_point start_ = steady_clock::now();
    milliseconds step_;
};

} // namespace

int main(int argc, char* argv[])
{
    using namespace lecport;
    std::vector<std::string> arguments(argv, argv + argc);
    if (arguments.size() > 2 && arguments[1] == "--changing-every") {
        int step = 0;
        std::from_chars(arguments[2].data(), arguments[2].data() + arguments[2].size(), step);
        arguments.erase(arguments.begin() + 1, arguments.begin() + 3);
        CountingBus bus(milliseconds(std::max(step, 1)));
        watch::SystemClock clock;
        return watch::watchProgram(arguments, bus, clock, STDOUT_FILENO, stderr);
    }
    // Each write of the mode word is one pass, 10 µs: the first as the
    // reading starts, whose value is the recording's time 0.
    support::SteppedBus bus(0x41, {{101, 0x43}, {102, 0x03}, {251, 0xFF}, {252, 0x00}}, 10us);
    return watch::watchProgram(arguments, bus, bus, STDOUT_FILENO, stderr);
}
