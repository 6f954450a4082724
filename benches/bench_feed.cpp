// SPDX-License-Identifier: MIT
#include "bench_feed.h"

#include "bench_directory.h"
#include "publish/publish_error.h"

#include <unistd.h>

#include <algorithm>

namespace lecport::benches {

namespace {

constexpr int kKeepAliveSeconds = 30;

std::string clientId()
{
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return "lecport-bancs-" + std::string(host) + "-" + std::to_string(getpid());
}

} // namespace

BenchFeed::BenchFeed(FeedSettings settings, ClientMaker makeClient)
    : settings_(std::move(settings))
    , makeClient_(std::move(makeClient))
    , status_{false, "Connexion à " + settings_.broker.text() + "…"}
    , thread_([this] { run(); })
{}

BenchFeed::~BenchFeed()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

BenchFeed::Status BenchFeed::status() const
{
    const std::lock_guard lock(mutex_);
    return status_;
}

std::vector<publish::Message> BenchFeed::take()
{
    std::vector<publish::Message> taken;
    const std::lock_guard lock(mutex_);
    taken.swap(waiting_);
    waitingBytes_ = 0;
    return taken;
}

std::uint64_t BenchFeed::overflowed() const
{
    const std::lock_guard lock(mutex_);
    return overflowed_;
}

void BenchFeed::setStatus(bool connected, std::string text)
{
    const std::lock_guard lock(mutex_);
    status_ = {connected, std::move(text)};
}

void BenchFeed::run()
{
    auto retry = kFirstRetry;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        auto client = makeClient_();
        try {
            client->connect({settings_.broker, settings_.caFile, settings_.credentials, clientId(), kKeepAliveSeconds,
                             std::nullopt, true},
                            kAnswerBound, *this);
            lock.lock();
            client_ = std::move(client);
            lock.unlock();
            subscribe();
            lock.lock();
            status_ = {true, "Connecté à " + settings_.broker.text() + "."};
            wake_.wait(lock, [this] { return stopping_; });
            lock.unlock();
            client_->disconnect();
            // Its thread has ended: nothing of it calls back any more.
            lock.lock();
            client_.reset();
            break;
        } catch (const publish::PublishError& error) {
            lock.lock();
            status_ = {false,
                       std::string(error.what()) + " Nouvel essai dans "
                           + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(retry).count()) + " s."};
            wake_.wait_for(lock, retry, [this] { return stopping_; });
            retry = std::min(retry * 2, kLongestRetry);
        }
    }
}

// From this thread once connected, and from the client's at each
// reconnection.
void BenchFeed::subscribe()
{
    publish::MqttClient* client = nullptr;
    {
        const std::lock_guard lock(mutex_);
        client = client_.get();
    }
    if (!client)
        return;
    for (const std::string_view topic : kSubscriptions)
        client->subscribe(std::string(topic));
}

// A clean session forgot the subscriptions with the connection.
void BenchFeed::reconnected()
{
    setStatus(true, "Connecté à " + settings_.broker.text() + ".");
    subscribe();
}

void BenchFeed::disconnected()
{
    setStatus(false,
              "Le courtier " + settings_.broker.text()
                  + " ne répond plus : la fenêtre se reconnecte d'elle-même dès qu'il revient.");
}

void BenchFeed::received(const publish::Message& message)
{
    const std::lock_guard lock(mutex_);
    const std::size_t size = message.topic.size() + message.payload.size();
    if (waitingBytes_ + size > kMostWaitingBytes) {
        ++overflowed_;
        return;
    }
    waitingBytes_ += size;
    waiting_.push_back(message);
}

} // namespace lecport::benches
