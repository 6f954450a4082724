// SPDX-License-Identifier: MIT
#include "terminal_view.h"

#include "polling/port_polling.h"

#include "port/port_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace lecport::watch {

TerminalView::TerminalView(PortPolling& polling, PortBus& bus, const WatchOptions& options, record::Writer& writer,
                           FileOutput& output, WatchClock& clock, const volatile std::sig_atomic_t& stopAsked)
    : polling_(polling)
    , port_(options.port)
    , writer_(writer)
    , output_(output)
    , clock_(clock)
    , stopAsked_(stopAsked)
    , count_(options.count)
    , duration_(options.duration)
    , holdoff_(options.holdoff)
    // With windows, --triggers counts them, which the writer tells.
    , mostTriggers_(options.windowed() ? std::nullopt : options.triggers)
    , bus_(bus)
    , address_(kPorts.at(static_cast<std::size_t>(options.port)).address)
{
    if (options.rate)
        period_ = std::chrono::nanoseconds(std::llround(1e9 / *options.rate));
    if (options.trigger)
        trigger_.emplace(*options.trigger, options.ports());
    if (options.secondPort) {
        secondPort_ = *options.secondPort;
        secondAddress_ = kPorts.at(static_cast<std::size_t>(*options.secondPort)).address;
        // Only the keyboard's route tells of a change, and the keyboard
        // is read alone: two ports are polled.
        busWaits_ = false;
        mayWait_ = period_.has_value();
    }
}

void TerminalView::setDecimalText(const DisplayText& text)
{
    unsigned parsed = 0;
    std::from_chars(text.data(), text.data() + text.size(), parsed);
    const auto value = static_cast<PortValue>(parsed);
    if (started_ && value == recorded_) {
        ++pulses_;
        return;
    }
    if (!secondAddress_) {
        recordChange(value, 0);
        return;
    }
    // The second port is read as the pass ends, where the change is made
    // of both bytes; the stop's own pass has no end but this.
    shownFirst_ = value;
    if (stopping_)
        endPass();
}

void TerminalView::endPass()
{
    const PortValue second = bus_.read(*secondAddress_);
    if (started_ && shownFirst_ == recorded_ && second == secondRecorded_)
        return;
    recordChange(shownFirst_, second);
}

void TerminalView::recordChange(PortValue value, PortValue second)
{
    const auto now = clock_.now();
    const bool first = !started_;
    if (first) {
        started_ = true;
        origin_ = now;
        lastPass_ = now;
        if (duration_)
            deadline_ = origin_ + *duration_;
        nextPass_ = origin_;
    } else if (allRecorded()) {
        // The stop's own pass reads once more: --count's changes, or those
        // up to the last of --triggers, are all there are.
        return;
    } else {
        ++changes_;
    }
    recorded_ = value;
    record::Change change{now - origin_, clock_.wallNow(), port_, recorded_, first};
    if (secondAddress_) {
        secondRecorded_ = second;
        change.secondPort = static_cast<std::int8_t>(secondPort_);
        change.secondValue = second;
    }
    if (trigger_ && trigger_->fires(change)) {
        if (holdoff_ && lastTrigger_ && change.sinceStart - *lastTrigger_ < *holdoff_) {
            ++heldOff_;
        } else {
            change.trigger = ++triggers_;
            lastTrigger_ = change.sinceStart;
        }
    }
    writer_.change(change);
    const auto held = writer_.heldUntil();
    heldUntil_ = held ? origin_ + *held : std::chrono::steady_clock::time_point::max();
    // The count's end is a deadline already passed: a pass checks one time.
    if (allRecorded())
        deadline_ = std::chrono::steady_clock::time_point::min();
    nextDeadline_ = std::min(deadline_, heldUntil_);
}

// The one place a pass costs more than the window's: a reading of the
// steady clock, for the longest interval and the deadlines.
void TerminalView::processWaitingEvents()
{
    if (secondAddress_)
        endPass();
    const auto now = clock_.now();
    ++passes_;
    if (now - lastPass_ > longestInterval_)
        longestInterval_ = now - lastPass_;
    lastPass_ = now;
    if (now >= nextDeadline_ || stopAsked_)
        onDeadline(now);
    output_.flushIfDue(now);
    if (mayWait_ && !stopping_)
        waitForNextPass(now);
}

void TerminalView::waitForNextPass(std::chrono::steady_clock::time_point now)
{
    if (period_) {
        // The next time of the rate's grid from the first pass: a late pass
        // makes the next neither later nor sooner, and one that missed a
        // time is not followed by a burst.
        nextPass_ += *period_;
        if (nextPass_ <= now)
            nextPass_ += ((now - nextPass_) / *period_ + 1) * *period_;
        if (!waitUntil(now, nextPass_, false))
            return;
    }
    if (!busWaits_) {
        busWaits_ = bus_.waitForChange(address_, std::chrono::nanoseconds(0));
        mayWait_ = period_ || *busWaits_;
    }
    if (*busWaits_)
        waitUntil(now, std::chrono::steady_clock::time_point::max(), true);
}

bool TerminalView::waitUntil(std::chrono::steady_clock::time_point& now, std::chrono::steady_clock::time_point passAt,
                             bool forKernel)
{
    for (;;) {
        const auto until = std::min({passAt, nextDeadline_, output_.flushDueAt(), now + kLongestWait});
        const bool came = forKernel && bus_.waitForChange(address_, std::max(until - now, std::chrono::nanoseconds(0)));
        if (!forKernel && until > now)
            clock_.sleepUntil(until);
        now = clock_.now();
        if (now >= nextDeadline_ || stopAsked_)
            onDeadline(now);
        if (stopping_)
            return false;
        output_.flushIfDue(now);
        if (came || now >= passAt)
            return true;
    }
}

void TerminalView::onDeadline(std::chrono::steady_clock::time_point now)
{
    if (now >= heldUntil_) {
        writer_.timePassed(now - origin_);
        const auto held = writer_.heldUntil();
        heldUntil_ = held ? origin_ + *held : std::chrono::steady_clock::time_point::max();
        if (writer_.complete())
            deadline_ = std::chrono::steady_clock::time_point::min();
        nextDeadline_ = std::min(deadline_, heldUntil_);
    }
    if (now >= deadline_ || stopAsked_) {
        stopping_ = true;
        polling_.stopbtnClick();
    }
}

} // namespace lecport::watch
