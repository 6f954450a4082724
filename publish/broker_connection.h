// SPDX-License-Identifier: MIT
//
// The MQTT client of the programs: MQTT 5 over a socket of its own, plain
// or TLS, on a thread of its own. Every length the broker sends is checked
// before a byte of it is kept; what waits to be written is bounded too, so
// that a broker that stops reading is left, and said; a reconnection sends
// again what was on its way, in its order, before anything new.
#pragma once

#include "mqtt_client.h"

#include <chrono>
#include <memory>
#include <thread>

namespace lecport::publish {

class BrokerConnection final : public MqttClient {
public:
    // How long a disconnection may take, the broker told or not.
    static constexpr std::chrono::milliseconds kClosingBound{300};

    BrokerConnection() = default;
    ~BrokerConnection() override;
    BrokerConnection(const BrokerConnection&) = delete;
    BrokerConnection& operator=(const BrokerConnection&) = delete;

    void connect(const Connection& connection, std::chrono::milliseconds within, MqttEvents& events) override;
    std::optional<int> publish(const Message& message) override;
    void subscribe(const std::string& pattern) override;
    void disconnect(bool withWill = false) override;

    struct Shared;

private:
    // Asks the thread to stop, and waits for it within the closing bound.
    void endLoop(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
    std::thread loop_;
};

} // namespace lecport::publish
