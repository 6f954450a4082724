// SPDX-License-Identifier: MIT
//
// The feed of a viewer of the benches, over a recording fake of the MQTT
// client: what it subscribes to and when, what it says while the broker
// refuses, and its bound.
#include "benches/bench_directory.h"
#include "benches/bench_feed.h"
#include "support/fake_mqtt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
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
    // A steady clock, so that setting the machine's time neither shortens nor stretches the wait.
    // Thirty seconds is only the limit: the wait ends at the first check that holds.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// In the clear and without credentials: the third value of the connection is encryption, and the
// last setting is the credentials.
benches::FeedSettings plain()
{
    return {{"127.0.0.1", 1883, false}, std::nullopt, std::nullopt};
}

// What a feed over plain() must ask for: the list without keystrokes, which such a connection may
// not receive.
std::vector<std::string> everySubscription()
{
    return benches::subscriptions(false);
}

// Whether an MQTT filter (+ a level, # the rest) takes that topic.
bool takes(const std::string& filter, const std::string& topic)
{
    // Compares level by level, f and t being where the current level starts in each string. "a/+"
    // takes "a/b": "a" equals "a", then "+" stands for "b", and both positions end at 4, past the
    // size of 3. It refuses "a/b/c": t stops at 4, within a size of 5, so a level is left over.
    std::size_t f = 0;
    std::size_t t = 0;
    while (f < filter.size() && t <= topic.size()) {
        if (filter[f] == '#')
            return true;
        // With no slash left, find gives npos, which min brings back to the end of the string: the
        // last level is cut like the others.
        const std::size_t filterEnd = std::min(filter.find('/', f), filter.size());
        const std::size_t topicEnd = std::min(topic.find('/', t), topic.size());
        if (filter.compare(f, filterEnd - f, "+") != 0 && filter.compare(f, filterEnd - f, topic, t, topicEnd - t) != 0)
            return false;
        f = filterEnd + 1;
        t = topicEnd + 1;
    }
    return f > filter.size() && t > topic.size();
}

// Once: the client subscribes again itself at each reconnection. What the
// broker may send is bounded by the largest message kept.
TEST(BenchFeed, subscribesToTheConventionsTopicsOnceAndSaysALoss)
{
    support::FakeMqttClients clients;
    BenchFeed feed(plain(), clients.maker());
    // The feed makes its client on its own thread, so last() is null at first, and the
    // subscriptions come later still.
    ASSERT_TRUE(eventually([&] { return clients.last() && !clients.last()->subscriptions().empty(); }));
    EXPECT_EQ(clients.last()->subscriptions(), everySubscription());
    EXPECT_FALSE(clients.last()->connection.will);
    EXPECT_LE(clients.last()->connection.largestPacket, benches::BenchDirectory::kLongestDescription + 1024);

    clients.last()->lose();
    // Read without waiting: the status must have changed by the time lose() returns.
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
    // These two checks must run before the new attempt replaces the status: polling every 5 ms
    // leaves them nearly all of the announced second.
    EXPECT_FALSE(feed.status().connected);
    EXPECT_NE(feed.status().text.find("Nouvel essai dans 1 s"), std::string::npos) << feed.status().text;

    ASSERT_TRUE(eventually([&] { return feed.status().connected; })) << feed.status().text;
    // One client was refused and a second connected: each attempt makes its own.
    EXPECT_EQ(clients.count(), 2u);
}

TEST(BenchFeed, messagesComeInOrderAndPastTheBoundAreCounted)
{
    support::FakeMqttClients clients;
    BenchFeed feed(plain(), clients.maker());
    ASSERT_TRUE(eventually([&] { return clients.last() && !clients.last()->subscriptions().empty(); }));
    const std::string megabyte(1 << 20, 'x');
    // Topics of one length: homie/5/b/10, /11…
    const auto topic = [](std::size_t n) { return "homie/5/b/" + std::to_string(10 + n); };
    // The bound counts topic and payload together, hence topics of one length: 10 + n keeps two
    // digits up to n = 89. Were the bound 16 MiB, 16777216 / (1048576 + 12) would give 15
    // messages.
    const std::size_t fits = BenchFeed::kMostWaitingBytes / (megabyte.size() + topic(0).size());
    for (std::size_t n = 0; n < fits + 3; ++n)
        clients.last()->deliver({topic(n), megabyte, false});

    const auto taken = feed.take();
    // What waits first is kept and the latest are refused: the three past the bound are missing
    // from the end, not from the front.
    ASSERT_EQ(taken.size(), fits);
    EXPECT_EQ(taken.front().topic, topic(0));
    EXPECT_EQ(taken.back().topic, topic(fits - 1));
    EXPECT_EQ(feed.overflowed(), 3u);
    // Taken, there is room again.
    clients.last()->deliver({"homie/5/b/again", megabyte, false});
    EXPECT_EQ(feed.take().size(), 1u);
}

struct KeystrokesCase {
    const char* name;
    benches::FeedSettings settings;
    bool allowed;

    friend void PrintTo(const KeystrokesCase& row, std::ostream* out) { *out << row.name; }
};

class Keystrokes : public ::testing::TestWithParam<KeystrokesCase> {};

// Neither kept nor even received: not subscribed to.
TEST_P(Keystrokes, areSubscribedToOnlyOverAnEncryptedAuthenticatedConnection)
{
    support::FakeMqttClients clients;
    BenchFeed feed(GetParam().settings, clients.maker());
    ASSERT_TRUE(eventually([&] { return clients.last() && !clients.last()->subscriptions().empty(); }));

    EXPECT_EQ(feed.keystrokesAllowed(), GetParam().allowed);
    for (const char* property : {"change", "value", "dropped"}) {
        const std::string topic = std::string("homie/5/poste-1/clavier/") + property;
        const auto& filters = clients.last()->subscriptions();
        EXPECT_EQ(std::any_of(filters.begin(), filters.end(), [&](const auto& filter) { return takes(filter, topic); }),
                  GetParam().allowed)
            << topic;
        // The counterpart: a port's properties of the same names are received in every case, so a
        // feed that subscribed to nothing useful would not pass.
        EXPECT_TRUE(std::any_of(filters.begin(), filters.end(), [&](const auto& filter) {
            return takes(filter, "homie/5/banc-1/port-c/" + std::string(property));
        }));
    }
}

const publish::Credentials kCredentials{"prof", "secret"};

// The four pairings of encryption and credentials: either one alone is not enough.
INSTANTIATE_TEST_SUITE_P(
    BenchFeed, Keystrokes,
    ::testing::Values(
        KeystrokesCase{"inTheClear", plain(), false},
        KeystrokesCase{"encryptedWithoutCredentials", {{"h", 8883, true}, std::nullopt, std::nullopt}, false},
        KeystrokesCase{"credentialsInTheClear", {{"h", 1883, false}, std::nullopt, kCredentials}, false},
        KeystrokesCase{"encryptedAndAuthenticated", {{"h", 8883, true}, std::nullopt, kCredentials}, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lecport
