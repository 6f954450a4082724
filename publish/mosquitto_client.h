// SPDX-License-Identifier: MIT
#pragma once

#include "mqtt_client.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

struct mosquitto;
struct mosquitto_message;

namespace lecport::publish {

// The client, over Debian's libmosquitto: MQTT 3.1.1, its threaded loop,
// its own reconnection.
class MosquittoClient final : public MqttClient {
public:
    MosquittoClient();
    ~MosquittoClient() override;
    MosquittoClient(const MosquittoClient&) = delete;
    MosquittoClient& operator=(const MosquittoClient&) = delete;

    void connect(const Connection& connection, std::chrono::milliseconds within, MqttEvents& events) override;
    std::optional<int> publish(const Message& message) override;
    void subscribe(const std::string& pattern) override;
    void disconnect() override;

private:
    static void onConnect(mosquitto* handle, void* self, int answer);
    static void onDisconnect(mosquitto* handle, void* self, int reason);
    static void onPublish(mosquitto* handle, void* self, int messageId);
    static void onMessage(mosquitto* handle, void* self, const mosquitto_message* message);
    static void onLog(mosquitto* handle, void* self, int level, const char* text);

    mosquitto* handle_ = nullptr;
    MqttEvents* events_ = nullptr;
    bool looping_ = false;
    // A connection left to a thread that never came back: the handle is
    // that thread's, and is never freed.
    bool abandoned_ = false;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::optional<int> firstAnswer_;
    bool firstLoss_ = false; // the connection lost before its first answer
    int firstLossReason_ = 0;
    std::atomic<bool> connectedOnce_ = false;
};

} // namespace lecport::publish
