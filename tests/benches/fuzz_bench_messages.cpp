// SPDX-License-Identifier: MIT
//
// What anyone who may publish on the broker can send the benches' window,
// for libFuzzer: an input is messages split by NUL bytes, each a topic
// under homie/5/, a line feed, and its payload. One directory takes every
// input, so that messages meet the benches earlier ones made; whatever
// comes, it neither crashes nor goes past its bounds.
#include "benches/bench_directory.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace std::chrono;
    static const lecport::record::WallTime origin = sys_days(year(2026) / 12 / 17);
    static lecport::benches::BenchDirectory directory(origin, true);
    static std::uint64_t arrivals = 0;

    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const std::size_t end = std::min(input.find('\0'), input.size());
        const std::string_view message = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));
        const std::size_t split = std::min(message.find('\n'), message.size());
        directory.received({"homie/5/" + std::string(message.substr(0, split)),
                            std::string(message.substr(std::min(split + 1, message.size()))), false},
                           origin + milliseconds(++arrivals));
    }
    directory.tick(origin + milliseconds(++arrivals));
    if (directory.benches().size() > lecport::benches::BenchDirectory::kMostBenches)
        std::abort();
    for (const auto& bench : directory.benches())
        if (bench->history.size() > lecport::benches::Bench::kHistoryCapacity
            || bench->history.readings().size() > lecport::record::History::kReadingCapacity
            || bench->history.blinds().size() > lecport::record::History::kBlindCapacity
            || bench->name.size() > 4 * lecport::benches::BenchDirectory::kLongestName)
            std::abort();
    return 0;
}
