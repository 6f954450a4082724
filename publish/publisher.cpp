// SPDX-License-Identifier: MIT
#include "publisher.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace lecport::publish {

namespace {

using namespace std::chrono;

// Changes taken from the queue at a time: enough to keep the client busy,
// few enough that the value it leaves retained is never far behind.
constexpr std::size_t kBatch = 256;
constexpr std::chrono::milliseconds kGathering{2};

std::string clientIdOf(const std::string& bench)
{
    // MQTT 3.1.1 brokers need take no more than 23 characters.
    return ("lecport-" + bench).substr(0, 23);
}

// French numbers: a decimal comma.
std::string decimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string shown = text;
    std::replace(shown.begin(), shown.end(), '.', ',');
    return shown;
}

std::string thousands(std::uint64_t number)
{
    std::string digits = std::to_string(number);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), "\u202F");
    return digits;
}

} // namespace

Publisher::Publisher(MqttClient& client, PublishSettings settings)
    : client_(client)
    , settings_(std::move(settings))
    , topics_(settings_.bench, settings_.port)
{}

Publisher::~Publisher()
{
    if (thread_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
}

// The threads publishing starts take none of the watch's signals: a stop
// must interrupt the watch's own writes, and reach its polling.
class WithoutSignals {
public:
    WithoutSignals()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before_);
    }
    ~WithoutSignals() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    WithoutSignals(const WithoutSignals&) = delete;
    WithoutSignals& operator=(const WithoutSignals&) = delete;

private:
    sigset_t before_;
};

void Publisher::start()
{
    const WithoutSignals threadsTakeNone;
    client_.connect({settings_.broker, settings_.caFile, settings_.credentials, clientIdOf(settings_.bench), kKeepAlive,
                     Message{topics_.state, "lost", true}},
                    kAnswerBound, *this);
    {
        const std::lock_guard lock(mutex_);
        connected_ = true;
        started_ = true;
    }
    announce();
    thread_ = std::thread([this] { run(); });
}

void Publisher::change(const record::Change& change)
{
    bool wasEmpty = false;
    {
        const std::lock_guard lock(mutex_);
        wasEmpty = queue_.empty();
        if (queue_.size() >= settings_.queueBound) {
            queue_.pop_front();
            ++counts_.dropped;
            droppedToPublish_ = true;
        }
        queue_.push_back({change, previous_, number_++});
        previous_ = change.value;
        if (!connected_)
            ++counts_.waited;
    }
    // The thread waits for a change only on an empty queue: waking it
    // for each would cost a switch a change.
    if (wasEmpty)
        wake_.notify_one();
}

void Publisher::end(nanoseconds)
{
    if (!started_ || ended_)
        return;
    ended_ = true;
    const auto deadline = steady_clock::now() + settings_.stopBound;
    std::unique_lock lock(mutex_);
    draining_ = true;
    wake_.notify_all();
    drained_.wait_until(lock, deadline, [this] {
        return queue_.empty() && !sending_ && inFlight_.empty() && !announceDue_ && !valueDue_;
    });
    stopping_ = true;
    counts_.unsent = queue_.size()
        + static_cast<std::uint64_t>(std::count_if(inFlight_.begin(), inFlight_.end(),
                                                   [](const auto& sent) { return sent.second == Carries::Change; }));
    if (!connected_)
        counts_.away += duration_cast<nanoseconds>(steady_clock::now() - awaySince_);
    // From here on, the client's disconnection is the bench's own.
    connected_ = true;
    lock.unlock();
    wake_.notify_all();
    thread_.join();
    // The broker has all it will have: the bench goes, cleanly.
    if (send({topics_.state, "disconnected", true})) {
        lock.lock();
        drained_.wait_until(lock, std::max(deadline, steady_clock::now() + seconds(1)),
                            [this] { return inFlight_.empty(); });
        lock.unlock();
    }
    client_.disconnect();
}

Publisher::Counts Publisher::counts() const
{
    const std::lock_guard lock(mutex_);
    return counts_;
}

std::string Publisher::summary() const
{
    const Counts counts = this->counts();
    std::string said = "lecport : publication sur " + settings_.broker.text() + ", banc « " + settings_.bench
        + " » : " + thousands(counts.published) + " changements publiés";
    if (counts.away > nanoseconds(0) || counts.waited > 0)
        said += " ; le courtier a manqué " + decimal(duration<double>(counts.away).count()) + " s en tout, et "
            + thousands(counts.waited) + " changements l'ont attendu";
    if (counts.dropped > 0)
        said += " ; " + thousands(counts.dropped)
            + " changements, les plus anciens, perdus, la file d'attente étant pleine" + " ("
            + thousands(settings_.queueBound) + " au plus)";
    if (counts.unsent > 0)
        said += " ; " + thousands(counts.unsent) + " changements n'ont pas pu être envoyés avant l'arrêt";
    return said + ".\n";
}

void Publisher::reconnected()
{
    {
        const std::lock_guard lock(mutex_);
        if (!connected_)
            counts_.away += duration_cast<nanoseconds>(steady_clock::now() - awaySince_);
        connected_ = true;
        announceDue_ = true;
    }
    wake_.notify_all();
}

void Publisher::disconnected()
{
    const std::lock_guard lock(mutex_);
    if (connected_ && !stopping_) {
        connected_ = false;
        awaySince_ = steady_clock::now();
    }
}

void Publisher::acknowledged(int messageId)
{
    bool wasFull = false;
    bool draining = false;
    {
        const std::lock_guard lock(mutex_);
        const auto sent = inFlight_.find(messageId);
        if (sent == inFlight_.end()) {
            acknowledgedEarly_.insert(messageId);
            return;
        }
        if (sent->second == Carries::Change)
            ++counts_.published;
        wasFull = inFlight_.size() >= kMostInFlight;
        inFlight_.erase(sent);
        draining = draining_;
    }
    // Only a full flight, or a stop, waits for acknowledgements.
    if (wasFull)
        wake_.notify_all();
    if (draining)
        drained_.notify_all();
}

bool Publisher::send(const Message& message, Carries carries)
{
    const std::optional<int> id = client_.publish(message);
    if (!id)
        return false;
    const std::lock_guard lock(mutex_);
    if (acknowledgedEarly_.erase(*id) == 0)
        inFlight_.emplace(*id, carries);
    else if (carries == Carries::Change)
        ++counts_.published;
    return true;
}

void Publisher::publishValueIfDue(std::unique_lock<std::mutex>& lock)
{
    const auto now = steady_clock::now();
    if (!valueDue_ || now < valueAt_ + kValueEvery)
        return;
    valueDue_ = false;
    valueAt_ = now;
    const PortValue value = *latest_;
    const bool readyDue = std::exchange(readyDue_, false);
    lock.unlock();
    const bool sent = send({topics_.value, std::to_string(value), true});
    if (sent && readyDue)
        send({topics_.state, "ready", true});
    lock.lock();
    if (!sent) {
        valueDue_ = true;
        readyDue_ = readyDue_ || readyDue;
    }
}

// What a controller needs to know of the bench, at each connection: it is
// coming, what it is, what it read last and lost; then that it is ready,
// once it has a value to show.
void Publisher::announce()
{
    std::optional<PortValue> latest;
    std::uint64_t dropped = 0;
    {
        const std::lock_guard lock(mutex_);
        latest = latest_;
        dropped = counts_.dropped;
    }
    send({topics_.state, "init", true});
    send({topics_.description, description(settings_.bench, settings_.port), true});
    send({topics_.dropped, std::to_string(dropped), true});
    const bool valueSent = latest && send({topics_.value, std::to_string(*latest), true});
    if (valueSent)
        send({topics_.state, "ready", true});
    const std::lock_guard lock(mutex_);
    if (valueSent && latest_ == latest) {
        valueDue_ = false;
        valueAt_ = steady_clock::now();
    } else if (!latest) {
        readyDue_ = true;
    }
}

void Publisher::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto work = [this] {
            return stopping_ || (connected_ && (announceDue_ || (!queue_.empty() && inFlight_.size() < kMostInFlight)));
        };
        if (valueDue_ && connected_)
            wake_.wait_until(lock, valueAt_ + kValueEvery, work);
        else
            wake_.wait(lock, work);
        if (stopping_)
            return;
        // A change seldom comes alone: a moment more gathers those that
        // follow into one wake of this thread and of the client's.
        if (!announceDue_ && !draining_ && !queue_.empty() && queue_.size() < kBatch) {
            wake_.wait_for(lock, kGathering, [this] { return stopping_ || draining_ || queue_.size() >= kBatch; });
            if (stopping_)
                return;
        }
        if (announceDue_) {
            announceDue_ = false;
            sending_ = true;
            lock.unlock();
            announce();
            lock.lock();
            sending_ = false;
            drained_.notify_all();
            continue;
        }
        if (queue_.empty() || !connected_ || inFlight_.size() >= kMostInFlight) {
            publishValueIfDue(lock);
            drained_.notify_all();
            continue;
        }
        const std::size_t taken = std::min({kBatch, queue_.size(), kMostInFlight - inFlight_.size()});
        std::vector<Queued> batch(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(taken));
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(taken));
        const bool droppedToPublish = std::exchange(droppedToPublish_, false);
        const std::uint64_t dropped = counts_.dropped;
        sending_ = true;
        lock.unlock();

        std::size_t sent = 0;
        while (sent < batch.size()
               && send(
                   {topics_.change, changePayload(batch[sent].change, batch[sent].previous, batch[sent].number), false},
                   Carries::Change))
            ++sent;
        if (droppedToPublish)
            send({topics_.dropped, std::to_string(dropped), true});

        lock.lock();
        sending_ = false;
        if (sent > 0) {
            latest_ = batch[sent - 1].change.value;
            valueDue_ = true;
        }
        if (droppedToPublish && !connected_)
            droppedToPublish_ = true;
        // What the client would not take waits again, first, in its order;
        // the bound holds still.
        queue_.insert(queue_.begin(), batch.begin() + static_cast<std::ptrdiff_t>(sent), batch.end());
        for (; queue_.size() > settings_.queueBound; ++counts_.dropped) {
            queue_.pop_front();
            droppedToPublish_ = true;
        }
        publishValueIfDue(lock);
        drained_.notify_all();
    }
}

} // namespace lecport::publish
