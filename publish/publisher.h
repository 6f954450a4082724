// SPDX-License-Identifier: MIT
//
// A bench on the lab's MQTT broker: each change of the reading published
// by the Homie convention, beside the polling and never in its way. The
// polling hands each change over through a ring, with no lock and no
// system call; a thread of the publisher's own takes them. Where the broker
// is away, changes wait in memory, in order, up to a bound; past it the
// oldest go, counted and published as such. A stop sends what waits,
// within a bound, then says the bench disconnected.
#pragma once

#include "broker_address.h"
#include "homie.h"
#include "mqtt_client.h"
#include "record/writers.h"
#include "spsc_ring.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lecport::publish {

struct PublishSettings {
    BrokerAddress broker;
    std::string bench;
    int port = 0; // of the port table
    std::optional<Credentials> credentials;
    std::optional<std::string> caFile;
    std::size_t queueBound = kQueueBound;
    // A trigger's condition, where one is armed: each trigger an event.
    std::optional<std::string> trigger{};
    // How long a stop takes at most, what waits sent or given up, the
    // bench said gone and the connection closed.
    std::chrono::milliseconds stopBound{5'000};
    // Two ports read together: the second, a node of the same bench.
    std::optional<int> secondPort{};

    std::vector<int> ports() const { return secondPort ? std::vector<int>{port, *secondPort} : std::vector<int>{port}; }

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
    // Changes taken from the queue at a time: enough to keep the client
    // busy, few enough that the value it leaves retained is never far
    // behind.
    static constexpr std::size_t kBatch = 256;
    // The retained value, at most this often: no eye follows it faster,
    // and one a change would double what the broker carries.
    static constexpr std::chrono::milliseconds kValueEvery{20};
    // A change acknowledged later than this after it was read waited for
    // the broker.
    static constexpr std::chrono::seconds kLate{1};
    // The polling's hand-off: changes not yet taken by the publisher's
    // thread, at most; past it a change is dropped, counted and numbered.
    static constexpr std::size_t kHandOff = 65536;

    Publisher(MqttClient& client, PublishSettings settings);
    ~Publisher() override;
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Connects, says the bench is coming ($state init) and describes it.
    // A stop asked meanwhile (stopAsked says so) ends the wait. Throws
    // PublishError.
    void start(std::function<bool()> stopAsked = {});

    void begin() override {}
    // Never waits, locks or calls the system: the change joins those to
    // publish.
    void change(const record::Change& change) override;
    // Sends what waits, then $state disconnected, and disconnects, within
    // the settings' stop bound.
    void end(std::chrono::nanoseconds sinceStart) override;

    struct Counts {
        std::uint64_t published = 0; // changes the broker acknowledged
        // Changes the broker acknowledged more than kLate after they were
        // read: they waited for it.
        std::uint64_t waited = 0;
        std::uint64_t dropped = 0; // the oldest, past the bound
        std::uint64_t unsent = 0; // not acknowledged when the stop's bound ran out
        std::uint64_t refused = 0; // changes the broker would not take
        // From the last acknowledgement before each outage (a change
        // waiting longer than kLate) to the first after it.
        std::chrono::nanoseconds away{0};
        std::uint64_t losses = 0; // connections lost
    };
    Counts counts() const;
    // What the summary says of publishing, in French.
    std::string summary() const;

    // The client ID of a bench's port: the whole name, so that two benches
    // and two ports of one bench are two clients.
    static std::string clientId(const std::string& bench, int port);

private:
    // A node's change: the second port's where second; a change of both
    // ports is two, the trigger's event after the last.
    struct HandedOver {
        record::Change change;
        std::optional<PortValue> previous;
        std::uint64_t number;
        bool second = false;
        bool last = true;
    };
    struct Queued {
        HandedOver handed;
        std::chrono::steady_clock::time_point taken; // about when it was read
    };
    enum class Carries { Change, Other };
    struct InFlight {
        Carries carries;
        std::chrono::steady_clock::time_point read;
    };

    void reconnected() override;
    void disconnected(const std::string& why) override;
    void acknowledged(int messageId) override;
    void refused(int messageId, const std::string& why) override;

    void run();
    // Takes what the polling handed over into the queue; true where any.
    bool takeHandedOver(std::unique_lock<std::mutex>& lock);
    // Publishes, counting it in flight until the broker acknowledges it;
    // false where the client is not connected.
    bool send(const Message& message, InFlight sent);
    void announce();
    // Under the lock: whether a whole batch may go on its way.
    bool roomInFlight() const;
    void publishValueIfDue(std::unique_lock<std::mutex>& lock);
    // Under the lock: an acknowledgement's part in the counts.
    void counted(const InFlight& sent, std::chrono::steady_clock::time_point at, bool refusedIt);

    std::size_t nodes() const { return secondTopics_ ? 2 : 1; }
    const Topics& topicsOf(bool second) const { return second ? *secondTopics_ : topics_; }

    MqttClient& client_;
    PublishSettings settings_;
    Topics topics_; // the bench's, and its first node's
    std::optional<Topics> secondTopics_;

    // The polling's side: nothing but the ring and its own state, a node
    // each.
    SpscRing<HandedOver> ring_{kHandOff};
    std::array<std::optional<PortValue>, 2> previous_; // the last value handed over
    std::array<std::uint64_t, 2> number_{};
    std::atomic<std::uint64_t> overflowed_{0};
    // Set by the publisher's thread when it sleeps with nothing to do: the
    // next change wakes it, once.
    std::atomic<bool> idle_{false};

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<Queued> queue_;
    std::array<std::optional<PortValue>, 2> latest_; // the last value sent as a change, a node each
    bool valueDue_ = false; // latest_ not yet sent as the retained value
    std::chrono::steady_clock::time_point valueAt_; // when it last was
    Counts counts_;
    std::uint64_t overflowCounted_ = 0;
    std::string refusal_; // why the broker refused the first it refused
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
    // A stop whose bound ran out: a batch on its way goes no further, and
    // what is left of it is unsent.
    std::atomic<bool> stopSending_{false};
    // The thread's own: a trigger whose event the client would not take,
    // which goes before anything after it.
    std::optional<record::Change> eventDue_;
    bool ended_ = false;
    std::chrono::steady_clock::time_point lastAcknowledged_;
    bool late_ = false; // the last change acknowledged waited
    std::unordered_map<int, InFlight> inFlight_;
    // Acknowledged (or refused) before publish() returned the id.
    std::unordered_map<int, bool> answeredEarly_;
    std::thread thread_;
};

} // namespace lecport::publish
