// SPDX-License-Identifier: MIT
//
// A bench on the broker, with a recording fake in the MQTT client's place:
// the address and the name it takes, its credentials file, what it
// publishes and in which order, and what waits while the broker is away.
#include "publish/broker_address.h"
#include "publish/credentials.h"
#include "publish/homie.h"
#include "publish/publish_error.h"
#include "publish/publisher.h"
#include "support/fake_mqtt.h"
#include "support/program_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace lecport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using publish::BrokerAddress;
using publish::Message;

constexpr int kPortB = 1;
constexpr int kPortC = 2;

struct AddressCase {
    const char* name;
    const char* url;
    std::optional<BrokerAddress> address; // none: refused
    const char* mention; // in the refusal

    friend void PrintTo(const AddressCase& row, std::ostream* out) { *out << row.name; }
};

class Address : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Address, isTakenOrRefusedWithWhy)
{
    const auto& row = GetParam();

    const auto address = publish::brokerAddress(row.url);

    if (row.address) {
        ASSERT_TRUE(std::holds_alternative<BrokerAddress>(address)) << std::get<std::string>(address);
        EXPECT_EQ(std::get<BrokerAddress>(address), *row.address);
    } else {
        ASSERT_TRUE(std::holds_alternative<std::string>(address));
        EXPECT_NE(std::get<std::string>(address).find(row.mention), std::string::npos)
            << std::get<std::string>(address);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, Address,
    ::testing::Values(
        AddressCase{"plainWithItsDefaultPort", "mqtt://broker.lab", BrokerAddress{"broker.lab", 1883, false}, ""},
        AddressCase{"tlsWithItsDefaultPort", "mqtts://broker.lab", BrokerAddress{"broker.lab", 8883, true}, ""},
        AddressCase{"portGiven", "mqtt://10.0.2.2:18830", BrokerAddress{"10.0.2.2", 18830, false}, ""},
        AddressCase{"ipv6", "mqtts://[::1]:8884/", BrokerAddress{"::1", 8884, true}, ""},
        AddressCase{"otherScheme", "http://broker.lab", std::nullopt, "ni par mqtt:// ni par mqtts://"},
        AddressCase{"credentialsInTheAddress", "mqtt://banc:secret@broker.lab", std::nullopt, "--publish-credentials"},
        AddressCase{"portOutOfRange", "mqtt://broker.lab:70000", std::nullopt, "« 70000 » n'est pas un port"},
        AddressCase{"portMissing", "mqtt://broker.lab:", std::nullopt, "le port manque"},
        AddressCase{"noHost", "mqtt://:1883", std::nullopt, "l'hôte y manque"},
        AddressCase{"aPath", "mqtt://broker.lab/homie", std::nullopt, "ni chemin"}),
    [](const auto& info) { return std::string(info.param.name); });

struct IdCase {
    const char* name;
    const char* given;
    std::optional<std::string> id;

    friend void PrintTo(const IdCase& row, std::ostream* out) { *out << row.name; }
};

class HomieId : public ::testing::TestWithParam<IdCase> {};

// The convention's IDs: lower case letters, digits, hyphens, none at an end.
TEST_P(HomieId, isMadeOfWhatTheConventionAllows)
{
    EXPECT_EQ(publish::homieId(GetParam().given), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Names, HomieId,
                         ::testing::Values(IdCase{"alreadyOne", "banc-3", "banc-3"},
                                           IdCase{"hostName", "Bench3.Lab.example", "bench3-lab-example"},
                                           IdCase{"blanksAndRuns", "  Banc   3 ", "banc-3"},
                                           IdCase{"accentsGo", "Établi", "tabli"},
                                           IdCase{"nothingLeft", "--__--", std::nullopt},
                                           IdCase{"portOfTheTable", "Port B", "port-b"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CredentialsCase {
    const char* name;
    std::string text;
    unsigned mode;
    std::optional<publish::Credentials> credentials;
    const char* mention;

    friend void PrintTo(const CredentialsCase& row, std::ostream* out) { *out << row.name; }
};

class CredentialsFile : public ::testing::TestWithParam<CredentialsCase> {};

TEST_P(CredentialsFile, isReadOnlyWhereItsOwnerAloneMayReadIt)
{
    const auto& row = GetParam();
    support::ScratchFolder scratch;
    const fs::path path = scratch.path() / "identifiants";
    std::ofstream(path) << row.text;
    fs::permissions(path, static_cast<fs::perms>(row.mode));

    std::optional<publish::Credentials> read;
    std::string refusal;
    try {
        read = publish::readCredentials(path.string());
    } catch (const publish::PublishError& error) {
        refusal = error.what();
        EXPECT_EQ(error.kind(), publish::PublishError::Kind::BadSetting);
    }

    EXPECT_EQ(read, row.credentials) << refusal;
    EXPECT_NE(refusal.find(row.mention), std::string::npos) << refusal;
}

INSTANTIATE_TEST_SUITE_P(
    Files, CredentialsFile,
    ::testing::Values(CredentialsCase{"ownerOnly",
                                      "# banc 3\nutilisateur = banc3\nmot-de-passe =  s3cret # with a hash  \n", 0600,
                                      publish::Credentials{"banc3", "s3cret # with a hash"}, ""},
                      CredentialsCase{"othersMayRead", "utilisateur = banc3\nmot-de-passe = s3cret\n", 0644,
                                      std::nullopt, "chmod 600"},
                      CredentialsCase{"groupMayRead", "utilisateur = banc3\n", 0640, std::nullopt, "mode 0640"},
                      CredentialsCase{"noUser", "mot-de-passe = s3cret\n", 0600, std::nullopt, "« utilisateur = … »"},
                      CredentialsCase{"otherKey", "utilisateur = banc3\nuser = x\n", 0600, std::nullopt, "sa ligne 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// 2026-12-16 20:04:05 UTC and the known bytes of a reading.
record::Change changeOf(std::chrono::microseconds since, PortValue value, bool first = false)
{
    return {since, record::WallTime(std::chrono::seconds(1797451445)) + since, kPortB, value, first};
}

TEST(HomiePayloads, changeHoldsTheFieldsOfACsvRowAndItsNumber)
{
    setenv("TZ", "UTC0", 1);
    tzset();

    const auto first = nlohmann::json::parse(publish::changePayload(changeOf(0us, 0x41, true), std::nullopt, 0));
    const auto next = nlohmann::json::parse(publish::changePayload(changeOf(1250us, 0x43), 0x41, 1));

    EXPECT_EQ(first["heure"], "2026-12-16T20:04:05.000000+00:00");
    EXPECT_EQ(first["bits_changes"], "");
    EXPECT_EQ(next["heure"], "2026-12-16T20:04:05.001250+00:00");
    EXPECT_DOUBLE_EQ(next["secondes"].get<double>(), 0.00125);
    EXPECT_EQ(next["valeur"], 0x43);
    EXPECT_EQ(next["bits_changes"], "00000010");
    EXPECT_EQ(next["numero"], 1);
}

// As the convention describes a device: its version, its name, its one
// node and that node's three properties, the change's not retained.
TEST(HomiePayloads, descriptionIsTheConventionsDocument)
{
    const auto document = nlohmann::json::parse(publish::description("banc-3", kPortB));

    EXPECT_EQ(document["homie"], "5.0");
    EXPECT_TRUE(document["version"].is_number_integer());
    EXPECT_FALSE(document["name"].get<std::string>().empty());
    const auto& node = document["nodes"]["port-b"];
    EXPECT_EQ(node["properties"]["value"]["datatype"], "integer");
    EXPECT_EQ(node["properties"]["value"]["format"], "0:255");
    EXPECT_EQ(node["properties"]["change"]["datatype"], "json");
    EXPECT_EQ(node["properties"]["change"]["retained"], false);
    EXPECT_EQ(node["properties"]["dropped"]["datatype"], "integer");
    EXPECT_EQ(publish::Topics("banc-3", 0).value, "homie/5/banc-3/clavier/value");
}

class PublisherTest : public ::testing::Test {
protected:
    // A stop that has all the time it needs, however slow the build
    // (a sanitizer's); or one that gives up, where nothing can be sent.
    static constexpr std::chrono::milliseconds kStopDrains{30'000};
    static constexpr std::chrono::milliseconds kStopGivesUp{200};

    publish::PublishSettings settings(std::size_t bound = 1'000'000, std::chrono::milliseconds stop = kStopDrains)
    {
        publish::PublishSettings made{BrokerAddress{"broker.lab", 1883, false}, "banc-3", kPortB, std::nullopt,
                                      std::nullopt};
        made.queueBound = bound;
        made.stopBound = stop;
        return made;
    }

    // The topic and payload of each message, in order, from the first on
    // the topic.
    std::vector<std::string> said(const std::string& topicPart) const
    {
        std::vector<std::string> found;
        for (const Message& message : client.messages())
            if (message.topic.find(topicPart) != std::string::npos)
                found.push_back(message.payload);
        return found;
    }

    std::vector<int> numbers() const
    {
        std::vector<int> found;
        for (const std::string& payload : said("/change"))
            found.push_back(nlohmann::json::parse(payload)["numero"].get<int>());
        return found;
    }

    support::FakeMqtt client;
};

// Coming, described, its changes in order, its value, ready; at the stop,
// disconnected. Every property and attribute retained but the changes; the
// broker's last will says lost.
TEST_F(PublisherTest, publishesTheBenchAsTheConventionSays)
{
    publish::Publisher publisher(client, settings());
    publisher.start();

    publisher.change(changeOf(0us, 0x41, true));
    publisher.change(changeOf(1000us, 0x43));
    publisher.change(changeOf(2000us, 0x03));
    publisher.end(3ms);

    std::vector<std::string> sequence;
    for (const Message& message : client.messages())
        sequence.push_back(message.topic.substr(message.topic.rfind('/') + 1) + (message.retained ? "" : " (live)"));
    EXPECT_EQ(sequence.front(), "$state");
    EXPECT_EQ(said("$state"), (std::vector<std::string>{"init", "ready", "disconnected"}));
    // Retained, for a viewer that comes after the stop.
    EXPECT_TRUE(client.messages().back().retained);
    EXPECT_EQ(client.messages().back().payload, "disconnected");
    EXPECT_EQ(numbers(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(said("/value").back(), "3");
    EXPECT_EQ(said("/dropped"), (std::vector<std::string>{"0"}));
    for (const std::string& topic : sequence) {
        if (topic.starts_with("change")) {
            EXPECT_EQ(topic, "change (live)");
        }
    }
    EXPECT_EQ(client.connection.clientId, publish::Publisher::clientId("banc-3", kPortB));
    EXPECT_EQ(client.connection.will->topic, "homie/5/banc-3/$state");
    EXPECT_EQ(client.connection.will->payload, "lost");
    EXPECT_TRUE(client.connection.will->retained);
    EXPECT_TRUE(client.disconnectedCleanly());
    EXPECT_EQ(publisher.counts().published, 3u);
}

// Each trigger is an event after its change: live, with its condition,
// its byte and its number; the description tells of it where one is armed.
TEST_F(PublisherTest, eachTriggerIsALiveEventAfterItsChange)
{
    auto armed = settings();
    armed.trigger = "PB3=r";
    publish::Publisher publisher(client, armed);
    publisher.start();

    publisher.change(changeOf(0us, 0x00, true));
    auto first = changeOf(1000us, 0x08);
    first.trigger = 1;
    publisher.change(first);
    publisher.change(changeOf(2000us, 0x00));
    auto second = changeOf(3000us, 0x08);
    second.trigger = 2;
    publisher.change(second);
    publisher.end(4ms);

    std::vector<std::string> order;
    for (const Message& message : client.messages()) {
        const std::string property = message.topic.substr(message.topic.rfind('/') + 1);
        if (property == "change")
            order.push_back("change " + std::to_string(nlohmann::json::parse(message.payload)["numero"].get<int>()));
        if (property == "declenchement") {
            EXPECT_EQ(message.topic, "homie/5/banc-3/port-b/declenchement");
            EXPECT_FALSE(message.retained);
            const auto event = nlohmann::json::parse(message.payload);
            EXPECT_EQ(event["condition"], "PB3=r");
            EXPECT_EQ(event["valeur"], 0x08);
            order.push_back("trigger " + std::to_string(event["numero"].get<int>()));
        }
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"change 0", "change 1", "trigger 1", "change 2", "change 3", "trigger 2"}));
    const auto described = nlohmann::json::parse(said("$description").front());
    EXPECT_EQ(described["nodes"]["port-b"]["properties"]["declenchement"]["retained"], false);
    EXPECT_FALSE(
        nlohmann::json::parse(publish::description("banc-3", kPortB))["nodes"]["port-b"]["properties"].contains(
            "declenchement"));
}

// Port B and Port C read together are one bench with two nodes, each with
// the changes of its own byte, numbered as if read alone, and its value;
// a trigger's event comes after the last change of its pass, both bytes in.
TEST_F(PublisherTest, twoPortsAreOneBenchEachNodeWithItsOwnChanges)
{
    auto both = settings();
    both.secondPort = kPortC;
    both.trigger = "PC0=r";
    publish::Publisher publisher(client, both);
    publisher.start();

    const auto pass = [](std::chrono::microseconds since, PortValue portB, PortValue portC, bool first = false) {
        auto change = changeOf(since, portB, first);
        change.secondPort = kPortC;
        change.secondValue = portC;
        return change;
    };
    publisher.change(pass(0us, 0x41, 0x00, true));
    publisher.change(pass(1000us, 0x43, 0x00));
    auto fired = pass(2000us, 0x42, 0x01);
    fired.trigger = 1;
    publisher.change(fired);
    publisher.change(pass(3000us, 0x02, 0x01));
    publisher.end(4ms);

    std::vector<std::string> order;
    for (const Message& message : client.messages()) {
        const auto json = message.topic.ends_with("/change") || message.topic.ends_with("/declenchement")
            ? nlohmann::json::parse(message.payload)
            : nlohmann::json();
        if (message.topic.ends_with("/change"))
            order.push_back(message.topic.substr(15, 6) + " " + std::to_string(json["numero"].get<int>()) + "="
                            + std::to_string(json["valeur"].get<int>()));
        if (message.topic.ends_with("/declenchement")) {
            EXPECT_EQ(message.topic, "homie/5/banc-3/port-b/declenchement");
            EXPECT_EQ(json["octets"], nlohmann::json({{"port-b", 0x42}, {"port-c", 0x01}}));
            order.push_back("trigger " + std::to_string(json["numero"].get<int>()));
        }
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"port-b 0=65", "port-c 0=0", "port-b 1=67", "port-b 2=66", "port-c 1=1",
                                        "trigger 1", "port-b 3=2"}));
    EXPECT_EQ(said("port-b/value").back(), "2");
    EXPECT_EQ(said("port-c/value").back(), "1");
    EXPECT_EQ(said("port-c/dropped"), (std::vector<std::string>{"0"}));
    const auto described = nlohmann::json::parse(said("$description").front());
    EXPECT_EQ(described["nodes"]["port-c"]["type"], "lecport-port");
    EXPECT_EQ(described["nodes"]["port-b"]["properties"].contains("declenchement"), true);
    EXPECT_EQ(publisher.counts().published, 6u);
}

// An event the client would not take, the connection lost just after its
// change, goes before the next change: no alarm is lost.
TEST_F(PublisherTest, aTriggersEventTheClientRefusedGoesBeforeTheNextChange)
{
    auto armed = settings();
    armed.trigger = "PB3=r";
    publish::Publisher publisher(client, armed);
    publisher.start();
    client.failingTopic = "/declenchement";

    publisher.change(changeOf(0us, 0x00, true));
    auto fired = changeOf(1000us, 0x08);
    fired.trigger = 1;
    publisher.change(fired);
    // Until the trigger's change is sent, its event refused with it.
    const auto bound = std::chrono::steady_clock::now() + 30s;
    while (said("/change").size() < 2 && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(said("/change").size(), 2u);
    client.failingTopic = nullptr;
    publisher.change(changeOf(2000us, 0x00));
    publisher.end(3ms);

    std::vector<std::string> order;
    for (const Message& message : client.messages()) {
        const std::string property = message.topic.substr(message.topic.rfind('/') + 1);
        if (property == "change" || property == "declenchement")
            order.push_back(property + " "
                            + std::to_string(nlohmann::json::parse(message.payload)["numero"].get<int>()));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"change 0", "change 1", "declenchement 1", "change 2"}));
}

// While the broker is away, the changes wait, in order; once it is back,
// the bench announces itself again and they go, none lost, none twice. A
// moment away is no outage: nothing waited a second.
TEST_F(PublisherTest, changesWaitForTheBrokerAndGoInOrder)
{
    publish::Publisher publisher(client, settings());
    publisher.start();
    publisher.change(changeOf(0us, 0x00, true));
    ASSERT_TRUE(client.waitForMessages(6)); // init, description, dropped, the change, value, ready

    client.lose();
    for (int change = 1; change <= 5; ++change)
        publisher.change(changeOf(std::chrono::microseconds(change * 10), static_cast<PortValue>(change)));
    const std::size_t beforeReturn = client.messages().size();
    client.reconnect();
    publisher.end(1ms);

    EXPECT_EQ(beforeReturn, 6u) << "something was handed to a client that was away";
    EXPECT_EQ(numbers(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(said("$state"), (std::vector<std::string>{"init", "ready", "init", "ready", "disconnected"}));
    EXPECT_EQ(publisher.counts().waited, 0u);
    EXPECT_EQ(publisher.counts().away.count(), 0);
    EXPECT_EQ(publisher.counts().dropped, 0u);
}

struct OutageCase {
    const char* name;
    bool disconnected; // otherwise a broker that stalls, still connected
    friend void PrintTo(const OutageCase& row, std::ostream* out) { *out << row.name; }
};

class Outage : public PublisherTest, public ::testing::WithParamInterface<OutageCase> {};

// Counted from the last acknowledgement before it to the first after,
// whether the broker said it went or only stopped answering; every change
// acknowledged more than a second after it was read waited; and never more
// than the time the bench published.
TEST_P(Outage, isCountedFromTheLastAcknowledgementToTheFirstAfter)
{
    const auto started = std::chrono::steady_clock::now();
    publish::Publisher publisher(client, settings());
    publisher.start();
    publisher.change(changeOf(0us, 0, true));
    ASSERT_TRUE(client.waitForMessages(6));
    const auto lastOnTime = std::chrono::steady_clock::now();

    if (GetParam().disconnected)
        client.lose();
    else
        client.holdAcknowledgements = true;
    for (int change = 1; change <= 4; ++change)
        publisher.change(changeOf(std::chrono::microseconds(change * 10), static_cast<PortValue>(change)));
    std::this_thread::sleep_for(1300ms);
    if (GetParam().disconnected) {
        client.reconnect();
    } else {
        client.holdAcknowledgements = false;
        client.acknowledgeHeld();
    }
    publisher.change(changeOf(2s, 5));
    publisher.end(3s);
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(publisher.counts().published, 6u);
    EXPECT_EQ(publisher.counts().waited, 4u);
    // From when the first change began to wait, some milliseconds after the
    // last acknowledgement, to the first acknowledgement after.
    EXPECT_GE(publisher.counts().away, 1300ms - 50ms);
    EXPECT_LE(publisher.counts().away, std::chrono::steady_clock::now() - lastOnTime);
    EXPECT_LE(publisher.counts().away, elapsed);
    EXPECT_NE(publisher.summary().find("4 changements l'ont attendu plus d'une seconde"), std::string::npos)
        << publisher.summary();
}

INSTANTIATE_TEST_SUITE_P(Broker, Outage, ::testing::Values(OutageCase{"away", true}, OutageCase{"stalled", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A change the broker would not take (its rights do not let the bench
// publish there) is counted as refused, never as published, and said.
TEST_F(PublisherTest, refusedChangesAreSaidNotPublished)
{
    publish::Publisher publisher(client, settings());
    publisher.start();
    client.refuseWith("non autorisé (0x87)");
    for (int change = 0; change < 3; ++change)
        publisher.change(changeOf(std::chrono::microseconds(change), static_cast<PortValue>(change), change == 0));
    publisher.end(1ms);

    EXPECT_EQ(publisher.counts().published, 0u);
    EXPECT_EQ(publisher.counts().refused, 3u);
    EXPECT_NE(publisher.summary().find("3 changements refusés par le courtier, non autorisé (0x87)"), std::string::npos)
        << publisher.summary();
}

// Every change is told of: published, dropped or unsent, however the
// client fails and however little time the stop has.
TEST_F(PublisherTest, everyChangeIsPublishedDroppedOrUnsent)
{
    publish::Publisher publisher(client, settings(3, kStopGivesUp));
    publisher.start();
    client.failPublishes = true;
    for (int change = 0; change < 10; ++change)
        publisher.change(changeOf(std::chrono::microseconds(change), static_cast<PortValue>(change), change == 0));
    std::this_thread::sleep_for(20ms);
    client.failPublishes = false;
    client.slowness = 30ms;
    publisher.end(1ms);

    const auto counts = publisher.counts();
    EXPECT_EQ(counts.dropped, 7u);
    EXPECT_EQ(counts.published + counts.unsent, 3u) << counts.published << " published, " << counts.unsent << " unsent";
    for (const int number : numbers())
        EXPECT_GE(number, 7) << "an older change than the newest three was published";
}

// A stop that the broker never answers ends within its bound, and tells
// the broker the bench is lost rather than leave it ready.
TEST_F(PublisherTest, stopTheBrokerNeverAnswersEndsWithinItsBoundAsLost)
{
    publish::Publisher publisher(client, settings(1'000'000, kStopGivesUp));
    publisher.start();
    client.holdAcknowledgements = true;
    publisher.change(changeOf(0us, 1, true));
    ASSERT_TRUE(client.waitForMessages(4));

    const auto asked = std::chrono::steady_clock::now();
    publisher.end(1ms);

    EXPECT_LT(std::chrono::steady_clock::now() - asked, kStopGivesUp + 700ms);
    EXPECT_TRUE(client.disconnectedAsLost());
    EXPECT_EQ(publisher.counts().unsent, 1u);
}

// Two benches, and two ports of one bench, are two clients: a broker
// that keeps one connection an ID would throw them off each other.
TEST(PublisherIds, clientIdIsTheWholeBenchAndPort)
{
    using publish::Publisher;
    EXPECT_EQ(Publisher::clientId("salle-204-banc-01", kPortB), "lecport-salle-204-banc-01-port-b");
    EXPECT_NE(Publisher::clientId("salle-204-banc-01", kPortB), Publisher::clientId("salle-204-banc-02", kPortB));
    EXPECT_NE(Publisher::clientId("banc", 1), Publisher::clientId("banc", 2));
}

// Past the bound, the oldest go: counted, published, said.
TEST_F(PublisherTest, pastTheBoundTheOldestAreDroppedCountedAndPublished)
{
    publish::Publisher publisher(client, settings(3));
    publisher.start();
    client.lose();
    for (int change = 0; change < 5; ++change)
        publisher.change(changeOf(std::chrono::microseconds(change * 10), static_cast<PortValue>(change), change == 0));
    client.reconnect();
    publisher.end(1ms);

    EXPECT_EQ(numbers(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(said("/dropped").back(), "2");
    EXPECT_EQ(publisher.counts().dropped, 2u);
    EXPECT_NE(publisher.summary().find("2 changements, les plus anciens, perdus"), std::string::npos)
        << publisher.summary();
}

// A stop with the broker away waits no longer than its bound, and says
// what could not be sent.
TEST_F(PublisherTest, stopWithTheBrokerAwaySaysWhatCouldNotBeSent)
{
    publish::Publisher publisher(client, settings(1'000'000, kStopGivesUp));
    publisher.start();
    client.lose();
    for (int change = 0; change < 3; ++change)
        publisher.change(changeOf(std::chrono::microseconds(change), static_cast<PortValue>(change), change == 0));

    publisher.end(1ms);

    EXPECT_EQ(publisher.counts().unsent, 3u);
    EXPECT_NE(publisher.summary().find("3 changements n'ont pas pu être envoyés avant l'arrêt"), std::string::npos)
        << publisher.summary();
}

// A change the client took but the broker never acknowledged is not
// published: the stop counts it with those that could not be sent.
TEST_F(PublisherTest, changesNeverAcknowledgedAreUnsentNotPublished)
{
    publish::Publisher publisher(client, settings(1'000'000, kStopGivesUp));
    publisher.start();
    client.holdAcknowledgements = true;
    for (int change = 0; change < 3; ++change)
        publisher.change(changeOf(std::chrono::microseconds(change), static_cast<PortValue>(change), change == 0));
    ASSERT_TRUE(client.waitForMessages(3 + 3));

    publisher.end(1ms);

    EXPECT_EQ(publisher.counts().published, 0u);
    EXPECT_EQ(publisher.counts().unsent, 3u);
}

// The last retained value is the last change's, sent before the bench
// goes, however fast the changes came.
TEST_F(PublisherTest, burstEndsWithTheLastChangeRetained)
{
    publish::Publisher publisher(client, settings());
    publisher.start();
    constexpr int kBurst = 2000;
    for (int change = 0; change < kBurst; ++change)
        publisher.change(
            changeOf(std::chrono::microseconds(change), static_cast<PortValue>(change % 256), change == 0));
    publisher.end(1ms);

    ASSERT_EQ(numbers().size(), static_cast<std::size_t>(kBurst));
    EXPECT_EQ(said("/value").back(), std::to_string((kBurst - 1) % 256));
    EXPECT_EQ(said("$state").back(), "disconnected");
    EXPECT_EQ(publisher.counts().published, static_cast<std::uint64_t>(kBurst));
}

// A stop asked while a batch is on its way, within kValueEvery of the
// last value, waits for the batch and for the value it leaves.
TEST_F(PublisherTest, stopWaitsForTheBatchOnItsWayAndItsValue)
{
    publish::Publisher publisher(client, settings());
    publisher.start();
    publisher.change(changeOf(0us, 1, true));
    ASSERT_TRUE(client.waitForMessages(5)); // init, description, dropped, the change, its value
    ASSERT_EQ(said("/value"), std::vector<std::string>{"1"});
    // One batch, some milliseconds on its way after the 2 ms that gather
    // it; the stop comes into it.
    client.slowness = 50us;
    constexpr int kChanges = 60;
    for (int change = 1; change <= kChanges; ++change)
        publisher.change(changeOf(std::chrono::microseconds(change), static_cast<PortValue>(change + 1), false));
    std::this_thread::sleep_for(4ms);
    publisher.end(1ms);

    ASSERT_EQ(numbers().size(), static_cast<std::size_t>(kChanges + 1));
    EXPECT_EQ(said("/value").back(), std::to_string(kChanges + 1));
    EXPECT_EQ(said("$state").back(), "disconnected");
}

// Changes that come one by one still leave no more than a retained value
// each kValueEvery: a value a change would double what the broker carries.
TEST_F(PublisherTest, retainedValueComesNoFasterThanItsPace)
{
    const auto started = std::chrono::steady_clock::now();
    publish::Publisher publisher(client, settings());
    publisher.start();
    constexpr int kChanges = 40;
    for (int change = 0; change < kChanges; ++change) {
        publisher.change(changeOf(std::chrono::milliseconds(change * 3), static_cast<PortValue>(change), change == 0));
        std::this_thread::sleep_for(3ms);
    }
    publisher.end(120ms);
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(numbers().size(), static_cast<std::size_t>(kChanges));
    EXPECT_LE(said("/value").size(), static_cast<std::size_t>(elapsed / publish::Publisher::kValueEvery) + 2);
    EXPECT_EQ(said("/value").back(), std::to_string(kChanges - 1));
}

// The client takes no more than its bound in flight: the rest waits in
// the queue, and goes once the broker acknowledges.
TEST_F(PublisherTest, inFlightStaysWithinItsBound)
{
    client.holdAcknowledgements = true;
    publish::Publisher publisher(client, settings());
    publisher.start();

    for (std::size_t change = 0; change < 3 * publish::Publisher::kMostInFlight; ++change)
        publisher.change(changeOf(std::chrono::microseconds(change), static_cast<PortValue>(change), change == 0));
    ASSERT_TRUE(client.waitForMessages(publish::Publisher::kMostInFlight / 2));
    const std::size_t handed = numbers().size();
    client.acknowledgeHeld();
    client.holdAcknowledgements = false;
    client.acknowledgeHeld();
    publisher.end(1ms);

    EXPECT_LE(handed, publish::Publisher::kMostInFlight);
    EXPECT_EQ(numbers().size(), 3 * publish::Publisher::kMostInFlight);
}

TEST_F(PublisherTest, refusedConnectionStopsTheStart)
{
    client.refusal = publish::PublishError(publish::PublishError::Kind::CredentialsRefused, "refusé");
    publish::Publisher publisher(client, settings());

    EXPECT_THROW(publisher.start(), publish::PublishError);
}

} // namespace
} // namespace lecport
