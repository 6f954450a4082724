// SPDX-License-Identifier: MIT
//
// The watch program, its command line and its files as it makes them, over
// a bus of the test's own instead of the machine's ports: port B starts
// at 0x41 (PB0 and PB6 high); 1 ms in, PB1 goes high (0x43), 10 µs later
// PB6 low (0x03); at 2.5 ms every line goes high (0xFF), and 10 µs later
// low (0x00). With --count 4, the recording stops 10 µs after that, at
// 2.52 ms. Any port reads the same, but Port C beside Port B: it starts
// at 0x00; PC0 goes high (0x01) with PB1, at 1 ms; PC7 high (0x81) at
// 1.75 ms; PC0 low (0x80) with every line of port B, at 2.51 ms.
//
// With --changes N first, the port takes a new value at each of the first
// N passes instead, 10 µs apart: 2, 3… 255, 1, 2…
//   watch_recording [--changes N] OPTION...
#include "port/port_table.h"
#include "support/stepped_bus.h"
#include "watch/watch.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    if (argc > 2 && std::string(argv[1]) == "--changes") {
        std::map<unsigned long long, lecport::PortValue> values;
        const unsigned long long passes = std::stoull(argv[2]);
        for (unsigned long long write = 2; write <= passes + 1; ++write)
            values[write] = static_cast<lecport::PortValue>(1 + write % 255);
        lecport::support::SteppedBus bus(0x01, values, std::chrono::microseconds(10));
        std::vector<std::string> arguments(argv, argv + argc);
        arguments.erase(arguments.begin() + 1, arguments.begin() + 3);
        return lecport::watch::watchProgram(arguments, bus, bus, STDOUT_FILENO, stderr);
    }
    using namespace lecport;
    using namespace std::chrono_literals;
    // Each write of the mode word is one pass, 10 µs: the first as the
    // reading starts, whose value is the recording's time 0.
    support::SteppedBus bus(0x41, {{101, 0x43}, {102, 0x03}, {251, 0xFF}, {252, 0x00}}, 10us);
    const std::vector<std::string> arguments(argv, argv + argc);
    if (std::count(arguments.begin(), arguments.end(), "--watch") > 1)
        bus.alsoStep(kPorts[2].address, 0x00, {{101, 0x01}, {176, 0x81}, {252, 0x80}});
    return watch::watchProgram(arguments, bus, bus, STDOUT_FILENO, stderr);
}
