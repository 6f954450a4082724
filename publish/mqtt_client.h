// SPDX-License-Identifier: MIT
//
// What the publisher and the window of the lab's benches need of an MQTT
// client, and nothing more: libmosquitto behind it in the programs, a
// recording fake in the tests.
#pragma once

#include "broker_address.h"
#include "credentials.h"

#include <chrono>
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
    // A session the broker forgets at each disconnection, for a client that
    // only looks; a publisher's is kept, with what it has on its way.
    bool cleanSession = false;
};

// What the client says, from its own thread.
class MqttEvents {
public:
    virtual ~MqttEvents() = default;
    // A connection came up again after it was lost.
    virtual void reconnected() = 0;
    virtual void disconnected() = 0;
    // The broker has the message of that id.
    virtual void acknowledged(int messageId) = 0;
    // A message of a subscription came.
    virtual void received(const Message&) {}
};

class MqttClient {
public:
    virtual ~MqttClient() = default;

    // Connects, waiting at most that long for the broker to answer; then
    // keeps the connection on its own thread, with a persistent session
    // (unless the connection asks for a clean one) and reconnecting with a
    // back-off, and tells the events. Every message at QoS 1. Throws
    // PublishError.
    virtual void connect(const Connection& connection, std::chrono::milliseconds within, MqttEvents& events) = 0;
    // The message's id, or none where the client is not connected now.
    virtual std::optional<int> publish(const Message& message) = 0;
    // Subscribes to the topics, QoS 1; a clean session forgets it at a
    // reconnection, so the one who asked subscribes again then.
    virtual void subscribe(const std::string& pattern) = 0;
    // A clean disconnection, the broker told; the thread ends.
    virtual void disconnect() = 0;
};

} // namespace lecport::publish
