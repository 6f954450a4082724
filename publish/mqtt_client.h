// SPDX-License-Identifier: MIT
//
// What the publisher and the window of the lab's benches need of an MQTT
// client, and nothing more: our own MQTT 5 client behind it in the programs, a
// recording fake in the tests.
#pragma once

#include "broker_address.h"
#include "credentials.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lecport::publish {

struct Message {
    std::string topic;
    std::string payload;
    bool retained;
};

struct Connection {
    BrokerAddress broker;
    std::optional<std::string> caFile; // for mqtts://; none: the system's authorities
    std::optional<Credentials> credentials;
    std::string clientId;
    int keepAliveSeconds;
    std::optional<Message> will; // the broker's, where the client vanishes
    // Asked, while the first connection waits, whether to give it up: a
    // stop that comes meanwhile ends it at once.
    std::function<bool()> stopAsked;
    // What the broker may send, at most: a packet's size (MQTT 5's maximum
    // packet size, which a broker must respect and which is checked
    // anyway), and QoS 1 and 2 messages not yet acknowledged.
    std::uint32_t largestPacket = 64 * 1024;
    std::uint16_t receiveMaximum = 64;
    // Bytes waiting to be written, past which the broker is taken as no
    // longer reading.
    std::size_t mostUnwritten = std::size_t{4} << 20;
};

// What the client says, from its own thread, never once disconnect() has
// returned.
class MqttEvents {
public:
    virtual ~MqttEvents() = default;
    // A connection came up again after it was lost; what was on its way is
    // on its way again, first.
    virtual void reconnected() = 0;
    // Why, in French.
    virtual void disconnected(const std::string& why) = 0;
    // The broker has the message of that id.
    virtual void acknowledged(int messageId) = 0;
    // The broker would not take the message of that id: why, in French.
    virtual void refused(int messageId, const std::string& why) = 0;
    // A message of a subscription came.
    virtual void received(const Message&) {}
    // A message of a subscription came that cannot be read (its topic is
    // not UTF-8): acknowledged, and left.
    virtual void unreadable() {}
};

class MqttClient {
public:
    virtual ~MqttClient() = default;

    // Connects, waiting at most that long for the broker to answer; then
    // keeps the connection on its own thread, reconnecting with a back-off,
    // and tells the events. Every message at QoS 1. Throws PublishError.
    virtual void connect(const Connection& connection, std::chrono::milliseconds within, MqttEvents& events) = 0;
    // The message's id, or none where the client is not connected now.
    virtual std::optional<int> publish(const Message& message) = 0;
    // Subscribes to the topics, QoS 1; again at each reconnection.
    virtual void subscribe(const std::string& pattern) = 0;
    // A clean disconnection, the broker told as far as it reads, and where
    // asked, told to send the will as if the client had vanished; the
    // thread ends, or is left to end on its own, within a bound.
    virtual void disconnect(bool withWill = false) = 0;
};

} // namespace lecport::publish
