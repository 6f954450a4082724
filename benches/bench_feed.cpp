// SPDX-License-Identifier: MIT
#include "bench_feed.h"

#include "bench_directory.h"
#include "publish/publish_error.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace lecport::benches {

namespace {

// A broker that stops answering is said within one and a half of these.
constexpr int kKeepAliveSeconds = 5;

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

std::uint64_t BenchFeed::unreadableTopics() const
{
    const std::lock_guard lock(mutex_);
    return unreadable_;
}

bool BenchFeed::stopping() const
{
    const std::lock_guard lock(mutex_);
    return stopping_;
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
            publish::Connection connection{settings_.broker, settings_.caFile, settings_.credentials, clientId(),
                                           kKeepAliveSeconds, std::nullopt,
                                           // Closing the window ends a first connection that waits.
                                           [this] { return stopping(); }};
            // The largest message the window keeps, with its topic: a broker
            // sends no larger, and one that does is left.
            connection.largestPacket = BenchDirectory::kLongestDescription + BenchDirectory::kLongestTopic + 64;
            client->connect(connection, kAnswerBound, *this);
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

// Once connected: the client subscribes again at each reconnection.
void BenchFeed::subscribe()
{
    publish::MqttClient* client = nullptr;
    {
        const std::lock_guard lock(mutex_);
        client = client_.get();
    }
    if (!client)
        return;
    for (const std::string& topic : subscriptions(keystrokesAllowed()))
        client->subscribe(topic);
}

// The client subscribed again itself.
void BenchFeed::reconnected()
{
    setStatus(true, "Connecté à " + settings_.broker.text() + ".");
}

void BenchFeed::disconnected(const std::string& why)
{
    std::string said = why;
    if (!said.empty())
        said[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(said[0])));
    setStatus(false, said + " La fenêtre se reconnecte d'elle-même dès qu'elle le peut.");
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

void BenchFeed::unreadable()
{
    const std::lock_guard lock(mutex_);
    ++unreadable_;
}

} // namespace lecport::benches
