// SPDX-License-Identifier: MIT
//
// A recording of a known sequence of port B, written by the watch as the
// program writes it, for real clients to read back: port B starts at 0x41
// (PB0 and PB6 high); 1 ms in, PB1 goes high (0x43), 10 µs later PB6 low
// (0x03); at 2.5 ms every line goes high (0xFF), and 10 µs later low
// (0x00); the recording stops 10 µs after that, at 2.52 ms.
//   watch_recording text|csv|vcd FILE [TIMESCALE]
#include "support/stepped_bus.h"
#include "watch/watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char* argv[])
{
    using namespace lecport;
    using namespace std::chrono_literals;
    if (argc < 3) {
        std::fputs("usage: watch_recording text|csv|vcd FILE [TIMESCALE]\n", stderr);
        return 2;
    }
    std::vector<std::string> arguments{"watch_recording", "--watch", "Port B", "--format", argv[1], "--count", "4"};
    if (argc > 3)
        arguments.insert(arguments.end(), {"--timescale", argv[3]});
    const auto parsed = watch::parseWatchOptions(arguments);
    if (const auto* bad = std::get_if<watch::BadOptions>(&parsed)) {
        std::fprintf(stderr, "watch_recording: %s\n", bad->reason.c_str());
        return 2;
    }
    // Each write of the mode word is one pass, 10 µs: the first as the
    // reading starts, whose value is the recording's time 0.
    support::SteppedBus bus(0x41, {{101, 0x43}, {102, 0x03}, {251, 0xFF}, {252, 0x00}}, 10us);
    const int output = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) {
        std::perror(argv[2]);
        return 2;
    }
    return watch::runWatch(std::get<watch::WatchOptions>(parsed), bus, bus, output, argv[2], stderr);
}
