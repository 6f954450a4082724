// SPDX-License-Identifier: MIT
#pragma once

#include "publish/mqtt_client.h"
#include "publish/publish_error.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace lecport::support {

// An MQTT client that records every message it is handed, connected or
// not as the test says, acknowledging each at once unless told to hold
// them.
class FakeMqtt final : public publish::MqttClient {
public:
    void connect(const publish::Connection& connection, std::chrono::milliseconds, publish::MqttEvents& events) override
    {
        if (refusal)
            throw *refusal;
        const std::lock_guard lock(mutex_);
        this->connection = connection;
        events_ = &events;
    }

    std::optional<int> publish(const publish::Message& message) override
    {
        int id = 0;
        bool held = false;
        {
            const std::lock_guard lock(mutex_);
            if (!connected_)
                return std::nullopt;
            messages_.push_back(message);
            id = static_cast<int>(messages_.size());
            held = holdAcknowledgements;
            if (held)
                held_.push_back(id);
        }
        changed_.notify_all();
        // As a broker on loopback may: acknowledged before the id is
        // returned.
        if (!held)
            events_->acknowledged(id);
        return id;
    }

    void disconnect() override
    {
        const std::lock_guard lock(mutex_);
        disconnected_ = true;
    }

    // The broker goes, and comes back.
    void lose()
    {
        {
            const std::lock_guard lock(mutex_);
            connected_ = false;
        }
        events_->disconnected();
    }
    void reconnect()
    {
        {
            const std::lock_guard lock(mutex_);
            connected_ = true;
        }
        events_->reconnected();
    }
    void acknowledgeHeld()
    {
        std::vector<int> held;
        {
            const std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        for (const int id : held)
            events_->acknowledged(id);
    }

    std::vector<publish::Message> messages() const
    {
        const std::lock_guard lock(mutex_);
        return messages_;
    }
    // Waits, within the test's bound, until that many messages came.
    bool waitForMessages(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return messages_.size() >= count; });
    }
    bool disconnectedCleanly() const
    {
        const std::lock_guard lock(mutex_);
        return disconnected_;
    }

    std::optional<publish::PublishError> refusal;
    std::atomic<bool> holdAcknowledgements = false;
    publish::Connection connection;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    publish::MqttEvents* events_ = nullptr;
    std::vector<publish::Message> messages_;
    std::vector<int> held_;
    bool connected_ = true;
    bool disconnected_ = false;
};

} // namespace lecport::support
