// SPDX-License-Identifier: MIT
//
// What anyone who may publish on the broker can send the benches' window,
// for libFuzzer: an input is messages split by NUL bytes, each a topic
// under homie/5/, a line feed, and its payload. One directory takes every
// input, so that messages meet the benches earlier ones made; whatever
// comes, it neither crashes nor goes past its bounds, keeps no change
// dated past its clock's tolerance, and freezes no bench: once the
// tolerance has passed, each bench's own next change is kept.
#include "benches/bench_directory.h"
#include "publish/homie.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace std::chrono;
    static const lecport::record::WallTime origin = sys_days(year(2026) / 12 / 17);
    static lecport::benches::BenchDirectory directory(origin, true);
    static std::uint64_t arrivals = 0;

    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The devices this input spoke of: those it may have frozen.
    std::set<std::string, std::less<>> touched;
    while (!input.empty()) {
        const std::size_t end = std::min(input.find('\0'), input.size());
        const std::string_view message = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));
        const std::size_t split = std::min(message.find('\n'), message.size());
        touched.emplace(message.substr(0, std::min(message.find('/'), split)));
        directory.received({"homie/5/" + std::string(message.substr(0, split)),
                            std::string(message.substr(std::min(split + 1, message.size()))), false},
                           origin + milliseconds(++arrivals));
    }
    directory.tick(origin + milliseconds(++arrivals));
    if (directory.benches().size() > lecport::benches::BenchDirectory::kMostBenches)
        std::abort();
    using lecport::benches::BenchDirectory;
    const auto clock = milliseconds(arrivals) + BenchDirectory::kFutureTolerance;
    for (const auto& bench : directory.benches()) {
        std::size_t kept = 0;
        for (const auto& node : bench->nodes) {
            const auto& history = node.history;
            kept += history.size();
            if (history.readings().size() > lecport::record::History::kReadingCapacity
                || history.blinds().size() > lecport::record::History::kBlindCapacity
                || (history.size() > 0 && nanoseconds(history[history.size() - 1].at) > clock))
                std::abort();
        }
        if (kept > lecport::benches::Bench::kHistoryCapacity || bench->nodes.empty() || bench->nodes.size() > 2
            || bench->name.size() > 4 * BenchDirectory::kLongestName)
            std::abort();
    }

    // The bench's real change, a new reading, once the tolerance has passed.
    arrivals += static_cast<std::uint64_t>(duration_cast<milliseconds>(BenchDirectory::kFutureTolerance).count()) + 1;
    const auto now = origin + milliseconds(arrivals);
    for (const auto& bench : directory.benches()) {
        if (!touched.contains(bench->id))
            continue;
        for (const auto& node : bench->nodes) {
            const lecport::record::Change change{0ns, now, node.port, 0x5A, true};
            directory.received({"homie/5/" + bench->id + "/" + lecport::publish::nodeId(node.port) + "/change",
                                lecport::publish::changePayload(change, std::nullopt, 0), false},
                               now);
            const auto& history = node.history;
            if (history.size() == 0 || nanoseconds(history[history.size() - 1].at) != now - origin
                || history[history.size() - 1].value != 0x5A)
                std::abort();
        }
    }
    return 0;
}
