// SPDX-License-Identifier: MIT
//
// The watch program over a port that counts, 0, 1, 2… a step every STEP
// microseconds on the real clock, never the machine's ports; Port C counts
// half as fast, so that two ports read together move apart. Each pass
// sleeps PACE microseconds in the mode word's write, so that many watches
// at once leave the machine to the broker and the others; a PACE of 0
// polls as fast as it can.
//   paced_watch STEP PACE OPTION...
#include "port/port_table.h"
#include "watch/watch.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;

class CountingBus final : public lecport::PortBus {
public:
    CountingBus(microseconds step, microseconds pace)
        : step_(step)
        , pace_(pace)
    {}

    lecport::PortValue read(lecport::PortAddress address) override
    {
        const auto steps = (steady_clock::now() - start_) / step_;
        return static_cast<lecport::PortValue>(address == lecport::kPorts[2].address ? steps / 2 : steps);
    }
    // The mode word, once a pass: the pass's pace.
    void write(lecport::PortAddress, lecport::PortValue) override
    {
        if (pace_.count() > 0)
            std::this_thread::sleep_for(pace_);
    }

private:
    steady_clock::time_point start_ = steady_clock::now();
    microseconds step_;
    microseconds pace_;
};

} // namespace

int main(int argc, char* argv[])
{
    using namespace lecport;
    std::vector<std::string> arguments(argv, argv + argc);
    if (arguments.size() < 3 || std::stoll(arguments[1]) <= 0 || std::stoll(arguments[2]) < 0) {
        std::fputs("usage: paced_watch STEP PACE OPTION... (microseconds)\n", stderr);
        return 2;
    }
    CountingBus bus(microseconds(std::stoll(arguments[1])), microseconds(std::stoll(arguments[2])));
    arguments.erase(arguments.begin() + 1, arguments.begin() + 3);
    watch::SystemClock clock;
    return watch::watchProgram(arguments, bus, clock, STDOUT_FILENO, stderr);
}
