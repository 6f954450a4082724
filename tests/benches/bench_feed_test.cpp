// SPDX-License-Identifier: MIT
//
// The feed of a viewer of the benches, over a recording fake of the MQTT
// client: what it subscribes to and when, what it says while the broker
// refuses, and its bound.
#include "benches/bench_directory.h"
#include "benches/bench_feed.h"
#include "support/fake_mqtt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace lecport {
namespace {

using namespace std::chrono_literals;
using benches::BenchFeed;

// Waits, within the test's bound, for what the feed does on its thread.
template <typename Condition> bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

benches::FeedSettings plain()
{
    return {{"127.0.0.1", 1883, false}, std::nullopt, std::nullopt};
}

std::vector<std::string> everySubscription()
{
    return {benches::kSubscriptions.begin(), benches::kSubscriptions.end()};
}

// Once: the client subscribes again itself at each reconnection. What the
// broker may send is bounded by the largest message kept.
TEST(BenchFeed, subscribesToTheConventionsTopicsOnceAndSaysALoss)
{
    support::FakeMqttClients clients;
    BenchFeed feed(plain(), clients.maker());
    ASSERT_TRUE(eventually([&] { return clients.last() && clients.last()->subscriptions().size() == 5; }));
    EXPECT_EQ(clients.last()->subscriptions(), everySubscription());
    EXPECT_FALSE(clients.last()->connection.will);
    EXPECT_LE(clients.last()->connection.largestPacket, benches::BenchDirectory::kLongestDescription + 1024);

    clients.last()->lose();
    EXPECT_FALSE(feed.status().connected);
    EXPECT_NE(feed.status().text.find("Le courtier ferme la connexion."), std::string::npos) << feed.status().text;
    clients.last()->reconnect();

    EXPECT_TRUE(feed.status().connected);
    EXPECT_EQ(clients.last()->subscriptions(), everySubscription());
}

TEST(BenchFeed, aRefusalIsSaidThenTriedAgain)
{
    support::FakeMqttClients clients;
    const publish::PublishError refusal(
        publish::PublishError::Kind::Unreachable,
        "le courtier mqtt://127.0.0.1:1883 ne peut pas être joint : connexion refusée.");
    BenchFeed feed(plain(), clients.maker(refusal));
    ASSERT_TRUE(eventually([&] { return feed.status().text.find("connexion refusée") != std::string::npos; }));
    EXPECT_FALSE(feed.status().connected);
    EXPECT_NE(feed.status().text.find("Nouvel essai dans 1 s"), std::string::npos) << feed.status().text;

    ASSERT_TRUE(eventually([&] { return feed.status().connected; })) << feed.status().text;
    EXPECT_EQ(clients.count(), 2u);
}

TEST(BenchFeed, messagesComeInOrderAndPastTheBoundAreCounted)
{
    support::FakeMqttClients clients;
    BenchFeed feed(plain(), clients.maker());
    ASSERT_TRUE(eventually([&] { return clients.last() && clients.last()->subscriptions().size() == 5; }));
    const std::string megabyte(1 << 20, 'x');
    // Topics of one length: homie/5/b/10, /11…
    const auto topic = [](std::size_t n) { return "homie/5/b/" + std::to_string(10 + n); };
    const std::size_t fits = BenchFeed::kMostWaitingBytes / (megabyte.size() + topic(0).size());
    for (std::size_t n = 0; n < fits + 3; ++n)
        clients.last()->deliver({topic(n), megabyte, false});

    const auto taken = feed.take();
    ASSERT_EQ(taken.size(), fits);
    EXPECT_EQ(taken.front().topic, topic(0));
    EXPECT_EQ(taken.back().topic, topic(fits - 1));
    EXPECT_EQ(feed.overflowed(), 3u);
    // Taken, there is room again.
    clients.last()->deliver({"homie/5/b/again", megabyte, false});
    EXPECT_EQ(feed.take().size(), 1u);
}

TEST(BenchFeed, keystrokesOnlyOverAnEncryptedAuthenticatedConnection)
{
    support::FakeMqttClients clients;
    const publish::Credentials credentials{"prof", "secret"};
    EXPECT_FALSE(BenchFeed(plain(), clients.maker()).keystrokesAllowed());
    EXPECT_FALSE(BenchFeed({{"h", 8883, true}, std::nullopt, std::nullopt}, clients.maker()).keystrokesAllowed());
    EXPECT_FALSE(BenchFeed({{"h", 1883, false}, std::nullopt, credentials}, clients.maker()).keystrokesAllowed());
    EXPECT_TRUE(BenchFeed({{"h", 8883, true}, std::nullopt, credentials}, clients.maker()).keystrokesAllowed());
}

} // namespace
} // namespace lecport
