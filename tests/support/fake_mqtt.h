// SPDX-License-Identifier: MIT
#pragma once

#include "publish/mqtt_client.h"
#include "publish/publish_error.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
        // A slow client, as a loaded machine's: the publisher's batch stays
        // on its way longer.
        if (slowness.count() > 0)
            std::this_thread::sleep_for(slowness);
        int id = 0;
        bool held = false;
        std::string refusal;
        {
            const std::lock_guard lock(mutex_);
            if (!connected_ || failPublishes
                || (failingTopic.load() && message.topic.find(failingTopic.load()) != std::string::npos))
                return std::nullopt;
            messages_.push_back(message);
            id = static_cast<int>(messages_.size());
            held = holdAcknowledgements;
            if (held)
                held_.push_back(id);
            refusal = refusal_;
        }
        changed_.notify_all();
        // As a broker on loopback may: answered before the id is returned.
        if (!held) {
            if (refusal.empty())
                events_->acknowledged(id);
            else
                events_->refused(id, refusal);
        }
        return id;
    }

    void subscribe(const std::string& pattern) override
    {
        const std::lock_guard lock(mutex_);
        subscriptions_.push_back(pattern);
    }

    void disconnect(bool withWill) override
    {
        const std::lock_guard lock(mutex_);
        disconnected_ = true;
        disconnectedWithWill_ = withWill;
    }

    // The broker goes, and comes back.
    void lose()
    {
        {
            const std::lock_guard lock(mutex_);
            connected_ = false;
        }
        events_->disconnected("le courtier ferme la connexion.");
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

    // A message of the broker's, to whoever subscribed.
    void deliver(const publish::Message& message) { events_->received(message); }
    // A message whose topic is not UTF-8, as the client tells it.
    void deliverUnreadable() { events_->unreadable(); }
    std::vector<std::string> subscriptions() const
    {
        const std::lock_guard lock(mutex_);
        return subscriptions_;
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
        return disconnected_ && !disconnectedWithWill_;
    }
    bool disconnectedAsLost() const
    {
        const std::lock_guard lock(mutex_);
        return disconnected_ && disconnectedWithWill_;
    }
    // The broker would not take what it was handed: each from now refused
    // with that reason, instead of acknowledged.
    void refuseWith(std::string why)
    {
        const std::lock_guard lock(mutex_);
        refusal_ = std::move(why);
    }

    std::optional<publish::PublishError> refusal;
    std::atomic<bool> holdAcknowledgements = false;
    // Takes nothing, though no disconnection was said: a client in the
    // moment before it tells of one.
    std::atomic<bool> failPublishes = false;
    // Where set, a publish to a topic holding it fails, as it does when the
    // connection is lost between two messages.
    std::atomic<const char*> failingTopic = nullptr;
    std::chrono::microseconds slowness{0};
    publish::Connection connection;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    publish::MqttEvents* events_ = nullptr;
    std::vector<publish::Message> messages_;
    std::vector<int> held_;
    std::vector<std::string> subscriptions_;
    bool connected_ = true;
    bool disconnected_ = false;
    bool disconnectedWithWill_ = false;
    std::string refusal_;
};

// The clients a viewer makes, one a connection, each a fake the test works;
// the first refuses where told to.
class FakeMqttClients {
public:
    std::function<std::unique_ptr<publish::MqttClient>()>
    maker(std::optional<publish::PublishError> firstRefusal = std::nullopt)
    {
        return [this, firstRefusal] {
            auto client = std::make_unique<FakeMqtt>();
            const std::lock_guard lock(mutex_);
            if (made_.empty())
                client->refusal = firstRefusal;
            made_.push_back(client.get());
            return client;
        };
    }
    // The latest made; it lives as long as the viewer keeps it.
    FakeMqtt* last() const
    {
        const std::lock_guard lock(mutex_);
        return made_.empty() ? nullptr : made_.back();
    }
    std::size_t count() const
    {
        const std::lock_guard lock(mutex_);
        return made_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<FakeMqtt*> made_;
};

} // namespace lecport::support
