// SPDX-License-Identifier: MIT
#include "publisher.h"

#include "quiet_thread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace lecport::publish {

namespace {

using namespace std::chrono;
using Clock = steady_clock;

constexpr milliseconds kGathering{2};
// Once changes came this recently, the thread looks for the next ones
// every kGathering instead of sleeping until woken: a change on every pass
// then wakes nothing.
constexpr milliseconds kBusyFor{50};
// Asleep with nothing to do, it looks again this often all the same: a
// change that came as it fell asleep waits no longer.
constexpr milliseconds kIdleLooks{50};
// Sends the client would not take, again after this, then twice as long
// each time.
constexpr milliseconds kFirstResend{10};
constexpr milliseconds kLongestResend{1000};
// Of the stop's bound, what the client's disconnection keeps.
constexpr milliseconds kClosing{300};

// French numbers: a decimal comma.
std::string decimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string shown = text;
    std::replace(shown.begin(), shown.end(), '.', ',');
    return shown;
}

// A change as a node has it: its first port's byte, or its second's.
record::Change nodeChange(const record::Change& change, bool second)
{
    if (!second)
        return change;
    return {change.sinceStart, change.wallTime, change.secondPort, change.secondValue, change.firstOfReading};
}

std::string thousands(std::uint64_t number)
{
    std::string digits = std::to_string(number);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), "\u202F");
    return digits;
}

} // namespace

std::string Publisher::clientId(const std::string& bench, int port)
{
    return "lecport-" + bench + "-" + nodeId(port);
}

Publisher::Publisher(MqttClient& client, PublishSettings settings)
    : client_(client)
    , settings_(std::move(settings))
    , topics_(settings_.bench, settings_.port)
{
    if (settings_.secondPort)
        secondTopics_.emplace(settings_.bench, *settings_.secondPort);
}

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

void Publisher::start(std::function<bool()> stopAsked)
{
    Connection connection{settings_.broker,
                          settings_.caFile,
                          settings_.credentials,
                          clientId(settings_.bench, settings_.port),
                          kKeepAlive,
                          Message{topics_.state, "lost", true},
                          std::move(stopAsked)};
    client_.connect(connection, kAnswerBound, *this);
    {
        const std::lock_guard lock(mutex_);
        connected_ = true;
        started_ = true;
        lastAcknowledged_ = Clock::now();
    }
    announce();
    thread_ = threadWithoutSignals([this] { run(); });
}

void Publisher::change(const record::Change& change)
{
    // Each node has the changes of its own byte, as where it is read alone;
    // the trigger's event goes after the last of them.
    std::array<std::size_t, 2> changed{};
    std::size_t count = 0;
    std::size_t node = 0;
    for (const record::PortByte& byte : record::PortBytes(change)) {
        if (change.firstOfReading || previous_[node] != byte.value)
            changed[count++] = node;
        ++node;
    }
    for (std::size_t i = 0; i < count; ++i) {
        node = changed[i];
        // This thread alone counts: no locked instruction.
        if (!ring_.put({change, previous_[node], number_[node]++, node == 1, i + 1 == count}))
            overflowed_.store(overflowed_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        previous_[node] = nodeChange(change, node == 1).value;
    }
    // Only a thread asleep with nothing to do is woken, once. Without a
    // barrier, this may miss the moment it fell asleep: it sleeps no more
    // than kIdleLooks then, and looks again.
    if (idle_.load(std::memory_order_relaxed)) {
        {
            const std::lock_guard lock(mutex_);
            idle_.store(false, std::memory_order_relaxed);
        }
        wake_.notify_one();
    }
}

bool Publisher::takeHandedOver(std::unique_lock<std::mutex>&)
{
    const auto now = Clock::now();
    const std::size_t taken = ring_.takeAll([this, now](const HandedOver& handed) {
        queue_.push_back({handed, now});
        if (queue_.size() > settings_.queueBound) {
            queue_.pop_front();
            ++counts_.dropped;
            droppedToPublish_ = true;
        }
    });
    const std::uint64_t overflowed = overflowed_.load(std::memory_order_relaxed);
    if (overflowed > overflowCounted_) {
        counts_.dropped += overflowed - overflowCounted_;
        overflowCounted_ = overflowed;
        droppedToPublish_ = true;
    }
    return taken > 0;
}

void Publisher::end(nanoseconds)
{
    if (!started_ || ended_)
        return;
    ended_ = true;
    const auto deadline = Clock::now() + std::max(settings_.stopBound - kClosing, milliseconds(0));
    std::unique_lock lock(mutex_);
    draining_ = true;
    idle_.store(false, std::memory_order_relaxed);
    wake_.notify_all();
    const auto changesInFlight = [this] {
        return std::count_if(inFlight_.begin(), inFlight_.end(),
                             [](const auto& sent) { return sent.second.carries == Carries::Change; });
    };
    drained_.wait_until(lock, deadline, [this, &changesInFlight] {
        return ring_.empty() && queue_.empty() && !sending_ && changesInFlight() == 0 && !announceDue_ && !valueDue_;
    });
    stopping_ = true;
    stopSending_.store(true);
    lock.unlock();
    wake_.notify_all();
    thread_.join();
    lock.lock();
    // An outage still on at the stop lasted until now.
    const auto now = Clock::now();
    std::optional<Clock::time_point> oldest;
    for (const auto& [id, sent] : inFlight_)
        if (sent.carries == Carries::Change && (!oldest || sent.read < *oldest))
            oldest = sent.read;
    if (!queue_.empty() && (!oldest || queue_.front().taken < *oldest))
        oldest = queue_.front().taken;
    if (oldest && now - *oldest > kLate && !late_)
        counts_.away += duration_cast<nanoseconds>(now - std::max(lastAcknowledged_, *oldest));
    // What the thread had on its way is back in the queue: with what the
    // broker never acknowledged, unsent; an acknowledgement that comes yet
    // counts nothing.
    counts_.unsent =
        queue_.size() + static_cast<std::uint64_t>(changesInFlight()) + ring_.takeAll([](const HandedOver&) {});
    std::erase_if(inFlight_, [](const auto& sent) { return sent.second.carries == Carries::Change; });
    // From here on, the client's disconnection is the bench's own.
    connected_ = true;
    lock.unlock();
    // The broker has all it will have: the bench goes, cleanly where the
    // bound leaves the time to say so, or as lost.
    bool said = false;
    if (Clock::now() < deadline && send({topics_.state, "disconnected", true}, {Carries::Other, Clock::now()})) {
        lock.lock();
        said = drained_.wait_until(lock, deadline, [this] { return inFlight_.empty(); });
        lock.unlock();
    }
    client_.disconnect(!said);
}

Publisher::Counts Publisher::counts() const
{
    const std::lock_guard lock(mutex_);
    return counts_;
}

std::string Publisher::summary() const
{
    const Counts counts = this->counts();
    std::string refusal;
    {
        const std::lock_guard lock(mutex_);
        refusal = refusal_;
    }
    std::string said = "lecport : publication sur " + settings_.broker.text() + ", banc « " + settings_.bench
        + " » : " + thousands(counts.published) + " changements publiés";
    if (counts.losses > 0 || counts.away > nanoseconds(0) || counts.waited > 0)
        said += " ; le courtier a manqué " + (counts.losses > 0 ? thousands(counts.losses) + " fois, " : "")
            + decimal(duration<double>(counts.away).count()) + " s en tout, et " + thousands(counts.waited)
            + " changements l'ont attendu plus d'une seconde";
    if (counts.dropped > 0)
        said += " ; " + thousands(counts.dropped)
            + " changements, les plus anciens, perdus, la file d'attente étant pleine" + " ("
            + thousands(settings_.queueBound) + " au plus)";
    if (counts.refused > 0)
        said += " ; " + thousands(counts.refused) + " changements refusés par le courtier, " + refusal
            + " (ses droits laissent-ils ce banc publier sous " + std::string(kBase) + settings_.bench + "/ ?)";
    if (counts.unsent > 0)
        said += " ; " + thousands(counts.unsent) + " changements n'ont pas pu être envoyés avant l'arrêt";
    return said + ".\n";
}

void Publisher::reconnected()
{
    {
        const std::lock_guard lock(mutex_);
        connected_ = true;
        announceDue_ = true;
    }
    wake_.notify_all();
}

void Publisher::disconnected(const std::string&)
{
    const std::lock_guard lock(mutex_);
    if (stopping_ || !connected_)
        return;
    connected_ = false;
    ++counts_.losses;
}

void Publisher::counted(const InFlight& sent, Clock::time_point at, bool refusedIt)
{
    if (sent.carries != Carries::Change)
        return;
    if (refusedIt) {
        ++counts_.refused;
        return;
    }
    ++counts_.published;
    if (at - sent.read > kLate) {
        ++counts_.waited;
        if (!late_)
            counts_.away += duration_cast<nanoseconds>(at - std::max(lastAcknowledged_, sent.read));
        late_ = true;
    } else {
        late_ = false;
    }
    lastAcknowledged_ = at;
}

void Publisher::acknowledged(int messageId)
{
    bool wasFull = false;
    {
        const std::lock_guard lock(mutex_);
        const auto sent = inFlight_.find(messageId);
        if (sent == inFlight_.end()) {
            answeredEarly_[messageId] = false;
            return;
        }
        counted(sent->second, Clock::now(), false);
        // Room again for a batch: the thread, waiting for it, goes on.
        wasFull = inFlight_.size() == kMostInFlight - kBatch + 1;
        inFlight_.erase(sent);
    }
    // Only a full flight, or a stop, waits for acknowledgements.
    if (wasFull)
        wake_.notify_all();
    drained_.notify_all();
}

void Publisher::refused(int messageId, const std::string& why)
{
    {
        const std::lock_guard lock(mutex_);
        if (refusal_.empty())
            refusal_ = why;
        const auto sent = inFlight_.find(messageId);
        if (sent == inFlight_.end()) {
            answeredEarly_[messageId] = true;
            return;
        }
        counted(sent->second, Clock::now(), true);
        inFlight_.erase(sent);
    }
    wake_.notify_all();
    drained_.notify_all();
}

bool Publisher::roomInFlight() const
{
    // A batch's worth: refilled one at a time, a full flight would send a
    // message a wake.
    return inFlight_.size() + kBatch <= kMostInFlight;
}

bool Publisher::send(const Message& message, InFlight sent)
{
    const std::optional<int> id = client_.publish(message);
    if (!id)
        return false;
    const std::lock_guard lock(mutex_);
    if (const auto early = answeredEarly_.find(*id); early != answeredEarly_.end()) {
        counted(sent, Clock::now(), early->second);
        answeredEarly_.erase(early);
    } else {
        inFlight_.emplace(*id, sent);
    }
    return true;
}

void Publisher::publishValueIfDue(std::unique_lock<std::mutex>& lock)
{
    const auto now = Clock::now();
    if (!valueDue_ || !connected_ || now < valueAt_ + kValueEvery)
        return;
    valueDue_ = false;
    valueAt_ = now;
    const auto latest = latest_;
    const bool readyDue = std::exchange(readyDue_, false);
    lock.unlock();
    bool sent = true;
    for (std::size_t node = 0; node < nodes(); ++node)
        if (latest[node])
            sent =
                send({topicsOf(node == 1).value, std::to_string(*latest[node]), true}, {Carries::Other, now}) && sent;
    if (sent && readyDue)
        send({topics_.state, "ready", true}, {Carries::Other, now});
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
    std::array<std::optional<PortValue>, 2> latest;
    std::uint64_t dropped = 0;
    {
        const std::lock_guard lock(mutex_);
        latest = latest_;
        dropped = counts_.dropped;
    }
    const auto now = Clock::now();
    const InFlight other{Carries::Other, now};
    send({topics_.state, "init", true}, other);
    send({topics_.description, description(settings_.bench, settings_.ports(), settings_.trigger.has_value()), true},
         other);
    bool valueSent = true;
    for (std::size_t node = 0; node < nodes(); ++node) {
        send({topicsOf(node == 1).dropped, std::to_string(dropped), true}, other);
        valueSent =
            latest[node] && send({topicsOf(node == 1).value, std::to_string(*latest[node]), true}, other) && valueSent;
    }
    if (valueSent)
        send({topics_.state, "ready", true}, other);
    const std::lock_guard lock(mutex_);
    if (valueSent && latest_ == latest) {
        valueDue_ = false;
        valueAt_ = now;
    } else if (!latest[0]) {
        readyDue_ = true;
    }
}

void Publisher::run()
{
    std::unique_lock lock(mutex_);
    auto lastBusy = Clock::now();
    auto resend = kFirstResend;
    for (;;) {
        if (takeHandedOver(lock))
            lastBusy = Clock::now();
        if (stopping_)
            return;
        const bool maySend = connected_ && !queue_.empty() && roomInFlight();
        // A change seldom comes alone: a moment more gathers those that
        // follow into one batch.
        if (maySend && !announceDue_ && !draining_ && queue_.size() < kBatch) {
            wake_.wait_for(lock, kGathering, [this] { return stopping_ || draining_; });
            takeHandedOver(lock);
            if (stopping_)
                return;
        }
        if (announceDue_ && connected_) {
            announceDue_ = false;
            sending_ = true;
            lock.unlock();
            announce();
            lock.lock();
            sending_ = false;
            drained_.notify_all();
            continue;
        }
        if (maySend) {
            const std::size_t taken = std::min(kBatch, queue_.size());
            std::vector<Queued> batch(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(taken));
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(taken));
            const bool droppedToPublish = std::exchange(droppedToPublish_, false);
            const std::uint64_t dropped = counts_.dropped;
            sending_ = true;
            lock.unlock();

            // A trigger's event follows its change: not retained, as an
            // alarm that is over is no state to find later. One the client
            // would not take goes first next time, never lost.
            const auto sendEvent = [this](const record::Change& change, Clock::time_point read) {
                return send({topics_.trigger, triggerPayload(change, *settings_.trigger), false},
                            {Carries::Other, read});
            };
            if (eventDue_ && sendEvent(*eventDue_, Clock::now()))
                eventDue_.reset();
            std::size_t sent = 0;
            while (!eventDue_ && sent < batch.size() && !stopSending_.load()) {
                const HandedOver& handed = batch[sent].handed;
                if (!send({topicsOf(handed.second).change,
                           changePayload(nodeChange(handed.change, handed.second), handed.previous, handed.number),
                           false},
                          {Carries::Change, batch[sent].taken}))
                    break;
                if (handed.last && handed.change.trigger != 0 && settings_.trigger
                    && !sendEvent(handed.change, batch[sent].taken))
                    eventDue_ = handed.change;
                ++sent;
            }
            if (droppedToPublish)
                for (std::size_t node = 0; node < nodes(); ++node)
                    send({topicsOf(node == 1).dropped, std::to_string(dropped), true}, {Carries::Other, Clock::now()});

            lock.lock();
            sending_ = false;
            for (std::size_t i = 0; i < sent; ++i) {
                const HandedOver& handed = batch[i].handed;
                latest_[handed.second] = nodeChange(handed.change, handed.second).value;
                valueDue_ = true;
            }
            if (droppedToPublish && !connected_)
                droppedToPublish_ = true;
            // What the client would not take waits again, first, in its
            // order: only this thread fills the queue, so the bound holds.
            queue_.insert(queue_.begin(), batch.begin() + static_cast<std::ptrdiff_t>(sent), batch.end());
            publishValueIfDue(lock);
            drained_.notify_all();
            if (sent < batch.size()) {
                // Not taken: not again at once.
                wake_.wait_for(lock, resend, [this] { return stopping_; });
                resend = std::min(resend * 2, kLongestResend);
            } else {
                resend = kFirstResend;
            }
            continue;
        }
        publishValueIfDue(lock);
        drained_.notify_all();
        const auto work = [this] {
            return stopping_ || !idle_.load(std::memory_order_relaxed) || (connected_ && announceDue_)
                || (connected_ && !queue_.empty() && roomInFlight());
        };
        if (Clock::now() - lastBusy < kBusyFor || (valueDue_ && connected_)) {
            const auto until = valueDue_ && connected_ ? std::min(valueAt_ + kValueEvery, Clock::now() + kGathering)
                                                       : Clock::now() + kGathering;
            wake_.wait_until(lock, until, [this] {
                return stopping_ || (connected_ && announceDue_) || (connected_ && !queue_.empty() && roomInFlight());
            });
            continue;
        }
        idle_.store(true, std::memory_order_relaxed);
        if (!ring_.empty()) {
            idle_.store(false, std::memory_order_relaxed);
            continue;
        }
        wake_.wait_for(lock, kIdleLooks, work);
        idle_.store(false, std::memory_order_relaxed);
    }
}

} // namespace lecport::publish
