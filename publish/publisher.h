// SPDX-License-Identifier: MIT
//
// A bench on the lab's MQTT broker: each change of the reading published
// by the Homie convention, beside the polling and never in its way. Where
// the broker is away, changes wait in memory, in order, up to a bound;
// past it the oldest go, counted and published as such. A stop sends what
// waits, within a bound, then says the bench disconnected.
#pragma once

#include "broker_address.h"
#include "homie.h"
#include "mqtt_client.h"
#include "record/writers.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace lecport::publish {

struct PublishSettings {
    BrokerAddress broker;
    std::string bench;
    int port = 0; // of the port table
    std::optional<Credentials> credentials;
    std::optional<std::string> caFile;
    std::size_t queueBound = kQueueBound;
    // How long a stop waits for what waits to be sent.
    std::chrono::milliseconds stopBound{5'000};

    static constexpr std::size_t kQueueBound = 1'000'000;
};

class Publisher final : public record::Writer, private MqttEvents {
public:
    // The first connection's answer.
    static constexpr std::chrono::milliseconds kAnswerBound{10'000};
    // Seconds: the broker says the bench lost within one and a half.
    static constexpr int kKeepAlive = 5;
    // Handed to the client and not yet acknowledged, at most.
    static constexpr std::size_t kMostInFlight = 1000;
    // The retained value, at most this often: no eye follows it faster,
    // and one a change would double what the broker carries.
    static constexpr std::chrono::milliseconds kValueEvery{20};

    Publisher(MqttClient& client, PublishSettings settings);
    ~Publisher() override;
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Connects, says the bench is coming ($state init) and describes it.
    // Throws PublishError.
    void start();

    void begin() override {}
    // Never waits: the change joins those to publish.
    void change(const record::Change& change) override;
    // Sends what waits, within the settings' stop bound, then $state
    // disconnected.
    void end(std::chrono::nanoseconds sinceStart) override;

    struct Counts {
        std::uint64_t published = 0; // changes the broker acknowledged
        std::uint64_t waited = 0; // changes that came while it was away
        std::uint64_t dropped = 0; // the oldest, past the bound
        std::uint64_t unsent = 0; // not acknowledged when the stop's bound ran out
        std::chrono::nanoseconds away{0};
    };
    Counts counts() const;
    // What the summary says of publishing, in French.
    std::string summary() const;

private:
    struct Queued {
        record::Change change;
        std::optional<PortValue> previous;
        std::uint64_t number;
    };

    void reconnected() override;
    void disconnected() override;
    void acknowledged(int messageId) override;

    void run();
    enum class Carries { Change, Other };
    // Publishes, counting it in flight until the broker acknowledges it;
    // false where the client is not connected.
    bool send(const Message& message, Carries carries = Carries::Other);
    void announce();
    // The last value sent, retained, if it is due and kValueEvery has
    // passed since the one before; then ready, the first time.
    void publishValueIfDue(std::unique_lock<std::mutex>& lock);

    MqttClient& client_;
    PublishSettings settings_;
    Topics topics_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<Queued> queue_;
    std::optional<PortValue> previous_; // the last value queued
    std::optional<PortValue> latest_; // the last value sent as a change
    bool valueDue_ = false; // latest_ not yet sent as the retained value
    std::chrono::steady_clock::time_point valueAt_; // when it last was
    std::uint64_t number_ = 0;
    Counts counts_;
    bool droppedToPublish_ = false;
    bool connected_ = false;
    bool announceDue_ = false;
    bool readyDue_ = false;
    bool stopping_ = false;
    bool started_ = false;
    bool draining_ = false; // end() waits for what is queued and in flight
    // Changes taken from the queue and not yet handed to the client, or an
    // announcement on its way: a stop waits for them as for the queue.
    bool sending_ = false;
    bool ended_ = false;
    // Handed to the client, by id: whether each carries a change. An
    // acknowledgement can come before publish() returns the id.
    std::unordered_map<int, Carries> inFlight_;
    std::unordered_set<int> acknowledgedEarly_;
    std::chrono::steady_clock::time_point awaySince_;
    std::thread thread_;
};

} // namespace lecport::publish
