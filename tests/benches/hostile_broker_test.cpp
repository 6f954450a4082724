// SPDX-License-Identifier: MIT
//
// The feed of a viewer of the benches, with the real client, against a
// broker that does what Debian's mosquitto never does (raw_broker.py): a
// packet past any bound, messages never released, acknowledgements never
// read, a topic that is not UTF-8, silence. The viewer holds its memory,
// says what happened, and closes at once.
#include "benches/bench_feed.h"
#include "publish/broker_connection.h"
#include "support/raw_broker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace lecport {
namespace {

using namespace std::chrono_literals;
using benches::BenchFeed;
using Clock = std::chrono::steady_clock;

// What a viewer may come to hold beyond what it held, whatever the broker
// sends: the bound of what waits for the window, and room for the client's
// buffers and the sanitizers' own.
constexpr long kMostHeldMiB = 48;

long peakMiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6)) / 1024;
    return -1;
}

// The peak from now on: the kernel's high-water mark starts again.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Viewer {
    explicit Viewer(const support::RawBroker& broker)
        : feed({{"127.0.0.1", broker.port(), false}, std::nullopt, std::nullopt},
               [] { return std::make_unique<publish::BrokerConnection>(); })
    {}

    // Takes what comes, as the window does at each frame, until the status
    // says that, within the test's bound.
    bool says(const std::string& words)
    {
        const auto deadline = Clock::now() + 40s;
        while (feed.status().text.find(words) == std::string::npos) {
            if (Clock::now() > deadline)
                return false;
            feed.take();
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    BenchFeed feed;
};

struct AttackCase {
    const char* name;
    const char* mode;
    const char* said;

    friend void PrintTo(const AttackCase& row, std::ostream* out) { *out << row.name; }
};

class Attack : public ::testing::TestWithParam<AttackCase> {};

TEST_P(Attack, takesNoMoreThanTheBoundAndIsSaid)
{
    support::RawBroker broker(LECPORT_RAW_BROKER, GetParam().mode);
    resetPeak();
    const long before = peakMiB();
    {
        Viewer viewer(broker);
        ASSERT_TRUE(viewer.says(GetParam().said)) << viewer.feed.status().text;
        EXPECT_NE(viewer.feed.status().text.find("se reconnecte d'elle-même"), std::string::npos);
    }
    const long held = peakMiB() - before;
    std::cout << GetParam().name << ": " << held << " MiB at the peak\n";
    EXPECT_LE(held, kMostHeldMiB);
}

INSTANTIATE_TEST_SUITE_P(HostileBroker, Attack,
                         ::testing::Values(AttackCase{"aPacketOf250MiB", "oversize", "plus que les"},
                                           AttackCase{"messagesNeverReleased", "unreleased", "sans les libérer"},
                                           AttackCase{"acknowledgementsNeverRead", "unread", "ne lit plus"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostileBroker, aTopicNotUtf8IsCountedAndTheConnectionKept)
{
    support::RawBroker broker(LECPORT_RAW_BROKER, "unreadable");
    Viewer viewer(broker);
    std::vector<std::string> taken;
    const auto deadline = Clock::now() + 40s;
    while (std::find(taken.begin(), taken.end(), "homie/5/banc-1/$state") == taken.end()) {
        ASSERT_LT(Clock::now(), deadline) << viewer.feed.status().text;
        for (const auto& message : viewer.feed.take())
            taken.push_back(message.topic);
        std::this_thread::sleep_for(10ms);
    }

    EXPECT_EQ(viewer.feed.unreadableTopics(), 1u);
    // The message after it came on the same connection.
    EXPECT_EQ(broker.connections(), 1);
    EXPECT_TRUE(viewer.feed.status().connected);
}

TEST(HostileBroker, aBrokerThatAnswersNothingIsSaidThenLeftForAnother)
{
    support::RawBroker broker(LECPORT_RAW_BROKER, "stalled");
    Viewer viewer(broker);
    ASSERT_TRUE(viewer.says("Connecté"));
    const auto connected = Clock::now();

    ASSERT_TRUE(viewer.says("ne répond plus")) << viewer.feed.status().text;
    std::cout << "silence said after " << std::chrono::duration<double>(Clock::now() - connected).count() << " s\n";
    ASSERT_TRUE(viewer.says("Connecté"));
    EXPECT_EQ(broker.connections(), 2);
}

struct ClosingCase {
    const char* name;
    const char* mode;
    const char* waitFor; // what the status says before the window closes

    friend void PrintTo(const ClosingCase& row, std::ostream* out) { *out << row.name; }
};

class Closing : public ::testing::TestWithParam<ClosingCase> {};

// The window's process ends as soon as the feed is gone.
TEST_P(Closing, endsTheFeedAtOnceWhateverTheConnectionDoes)
{
    support::RawBroker broker(LECPORT_RAW_BROKER, GetParam().mode);
    auto viewer = std::make_unique<Viewer>(broker);
    ASSERT_TRUE(viewer->says(GetParam().waitFor));
    while (broker.connections() == 0)
        std::this_thread::sleep_for(10ms);

    const auto asked = Clock::now();
    viewer.reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);

    std::cout << GetParam().name << ": closed in " << took.count() << " ms\n";
    EXPECT_LE(took, 500ms);
}

INSTANTIATE_TEST_SUITE_P(HostileBroker, Closing,
                         ::testing::Values(ClosingCase{"whileTheFirstConnectionWaits", "silent", "Connexion à"},
                                           ClosingCase{"whileTheBrokerReadsNothing", "unread", "Connecté"},
                                           ClosingCase{"whileTheBrokerAnswersNothing", "stalled", "Connecté"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lecport
