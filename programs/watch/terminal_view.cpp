// SPDX-License-Identifier: MIT
#include "terminal_view.h"

#include "polling/port_polling.h"

#include <algorithm>
#include <charconv>

namespace lecport::watch {

TerminalView::TerminalView(PortPolling& polling, const WatchOptions& options, record::Writer& writer,
                           FileOutput& output, WatchClock& clock, const volatile std::sig_atomic_t& stopAsked)
    : polling_(polling)
    , port_(options.port)
    , writer_(writer)
    , output_(output)
    , clock_(clock)
    , stopAsked_(stopAsked)
    , count_(options.count)
    , duration_(options.duration)
{}

void TerminalView::setDecimalText(const DisplayText& text)
{
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    const auto now = clock_.now();
    const bool first = !started_;
    if (first) {
        started_ = true;
        origin_ = now;
        lastPass_ = now;
        if (duration_)
            deadline_ = origin_ + *duration_;
    } else if (value == recorded_) {
        ++pulses_;
        return;
    } else {
        ++changes_;
    }
    recorded_ = static_cast<PortValue>(value);
    writer_.change({now - origin_, clock_.wallNow(), port_, recorded_, first});
    const auto held = writer_.heldUntil();
    heldUntil_ = held ? origin_ + *held : std::chrono::steady_clock::time_point::max();
    // The count's end is a deadline already passed: a pass checks one time.
    if (count_ && changes_ >= *count_)
        deadline_ = std::chrono::steady_clock::time_point::min();
    nextDeadline_ = std::min(deadline_, heldUntil_);
}

// The one place a pass costs more than the window's: a reading of the
// steady clock, for the longest interval and the deadlines.
void TerminalView::processWaitingEvents()
{
    const auto now = clock_.now();
    ++passes_;
    if (now - lastPass_ > longestInterval_)
        longestInterval_ = now - lastPass_;
    lastPass_ = now;
    if (now >= nextDeadline_ || stopAsked_)
        onDeadline(now);
    output_.flushIfDue(now);
}

void TerminalView::onDeadline(std::chrono::steady_clock::time_point now)
{
    if (now >= heldUntil_) {
        writer_.timePassed(now - origin_);
        heldUntil_ = std::chrono::steady_clock::time_point::max();
        nextDeadline_ = deadline_;
    }
    if (now >= deadline_ || stopAsked_)
        polling_.stopbtnClick();
}

} // namespace lecport::watch
