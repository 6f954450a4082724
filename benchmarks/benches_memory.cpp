// SPDX-License-Identifier: MIT
//
// What the benches' histories hold at most: BENCHES benches, each sent
// CHANGES changes as a watch publishes them, each as it is read (past its
// bound when CHANGES is larger), then the process's peak resident memory,
// in MiB.
//   benches_memory BENCHES CHANGES
#include "benches/bench_directory.h"
#include "publish/homie.h"

#include <sys/resource.h>

#include <cstdio>
#include <string>

int main(int argc, char* argv[])
{
    using namespace std::chrono;
    if (argc != 3) {
        std::fputs("usage: benches_memory BENCHES CHANGES\n", stderr);
        return 2;
    }
    const int benches = std::stoi(argv[1]);
    const long changes = std::stol(argv[2]);
    constexpr int kPortB = 1;
    const auto origin = system_clock::now();
    lecport::benches::BenchDirectory directory(origin, false);
    for (int n = 0; n < benches; ++n) {
        const std::string id = "banc-" + std::to_string(n);
        directory.received({"homie/5/" + id + "/$description", lecport::publish::description(id, kPortB), true},
                           origin);
        directory.received({"homie/5/" + id + "/$state", "ready", true}, origin);
        const std::string topic = "homie/5/" + id + "/port-b/change";
        for (long i = 0; i < changes; ++i) {
            const lecport::record::Change change{milliseconds(i), origin + milliseconds(i), kPortB,
                                                 static_cast<lecport::PortValue>(i), i == 0};
            directory.received(
                {topic, lecport::publish::changePayload(change, std::nullopt, static_cast<std::uint64_t>(i)), false},
                change.wallTime);
        }
    }
    std::size_t kept = 0;
    for (const auto& bench : directory.benches())
        for (const auto& node : bench->nodes)
            kept += node.history.size();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("benches_memory: %d benches, %zu changes kept, %llu ignored, peak resident %.1f MiB\n", benches, kept,
                static_cast<unsigned long long>(directory.ignored()), static_cast<double>(usage.ru_maxrss) / 1024);
    return directory.ignored() == 0 ? 0 : 1;
}
