// SPDX-License-Identifier: MIT
//
// The watch program, its command line and its files as it makes them, over
// a bus of the test's own instead of the machine's ports: port B starts
// at 0x41 (PB0 and PB6 high); 1 ms in, PB1 goes high (0x43), 10 µs later
// PB6 low (0x03); at 2.5 ms every line goes high (0xFF), and 10 µs later
// low (0x00). With --count 4, the recording stops 10 µs after that, at
// 2.52 ms. Any port reads the same.
//   watch_recording OPTION...
#include "support/stepped_bus.h"
#include "watch/watch.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    using namespace lecport;
    using namespace std::chrono_literals;
    // Each write of the mode word is one pass, 10 µs: the first as the
    // reading starts, whose value is the recording's time 0.
    support::SteppedBus bus(0x41, {{101, 0x43}, {102, 0x03}, {251, 0xFF}, {252, 0x00}}, 10us);
    return watch::watchProgram(std::vector<std::string>(argv, argv + argc), bus, bus, STDOUT_FILENO, stderr);
}
