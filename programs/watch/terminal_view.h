// SPDX-License-Identifier: MIT
#pragma once

#include "file_output.h"
#include "polling/port_bus.h"
#include "polling/port_view.h"
#include "record/trigger.h"
#include "record/writers.h"
#include "watch.h"

#include <csignal>
#include <optional>

namespace lecport {
class PortPolling;
}

namespace lecport::watch {

// The polling's view for the watch: the selector holds the watched port;
// each value shown is a change recorded; each pass's event processing is
// where the watch looks at its clock, its stop conditions and its output,
// and where a paced watch waits for its next pass: the rate's next time,
// or the kernel's word that the port may have changed, where the bus has
// one.
class TerminalView final : public PortView {
public:
    TerminalView(PortPolling& polling, PortBus& bus, const WatchOptions& options, record::Writer& writer,
                 FileOutput& output, WatchClock& clock, const volatile std::sig_atomic_t& stopAsked);

    // The longest a wait between passes lasts before it looks again at
    // what it waits for: a stop signal that came just before it began is
    // kept waiting no longer.
    static constexpr std::chrono::milliseconds kLongestWait{100};

    int selectorIndex() const override { return port_; }
    void setSelectorEnabled(bool) override {}
    // The value the four forms are made of, recorded with its times.
    void setDecimalText(const DisplayText& text) override;
    void setCharacterText(const DisplayText&) override {}
    void setBinaryText(const DisplayText&) override {}
    void setHexText(const DisplayText&) override {}
    void setAddressText(const DisplayText&) override {}
    void showStopPosition() override {}
    void processWaitingEvents() override;

    bool started() const { return started_; }
    std::chrono::nanoseconds sinceStart() { return clock_.now() - origin_; }
    unsigned long long passes() const { return passes_; }
    unsigned long long changes() const { return changes_; }
    // A byte that differed at one read and was back at the next, the
    // read that is shown: a pulse the polling nearly missed, not recorded.
    unsigned long long pulses() const { return pulses_; }
    // The longest time the polling went without passing: a pulse shorter
    // than that may have come and gone unseen.
    std::chrono::nanoseconds longestInterval() const { return longestInterval_; }
    unsigned long long triggers() const { return triggers_; }
    // Triggers that came within --holdoff of the one before, ignored.
    unsigned long long heldOff() const { return heldOff_; }

private:
    PortPolling& polling_;
    int port_;
    record::Writer& writer_;
    FileOutput& output_;
    WatchClock& clock_;
    const volatile std::sig_atomic_t& stopAsked_;
    std::optional<unsigned long long> count_;
    std::optional<std::chrono::nanoseconds> duration_;
    std::optional<record::Trigger> trigger_;
    std::optional<std::chrono::nanoseconds> holdoff_;
    std::optional<std::chrono::nanoseconds> lastTrigger_;
    std::optional<unsigned long long> mostTriggers_;

    // --count's changes, or --triggers' triggers, are there.
    bool allRecorded() const
    {
        return (count_ && changes_ >= *count_) || (mostTriggers_ && triggers_ >= *mostTriggers_) || writer_.complete();
    }
    // A change of the port, or of the two, recorded with its times.
    void recordChange(PortValue value, PortValue second);
    // In a reading of two ports: the second's read that ends each pass,
    // and the change of either, one record.
    void endPass();
    void onDeadline(std::chrono::steady_clock::time_point now);
    void waitForNextPass(std::chrono::steady_clock::time_point now);
    // Until passAt, or where forKernel until the bus says the port may
    // have changed, keeping the deadlines and the output's batches
    // meanwhile. False once the reading is to stop.
    bool waitUntil(std::chrono::steady_clock::time_point& now, std::chrono::steady_clock::time_point passAt,
                   bool forKernel);

    PortBus& bus_;
    PortAddress address_;
    std::optional<std::chrono::nanoseconds> period_;
    std::optional<bool> busWaits_; // asked at the first pass
    // Whether a pass may wait at all: paced, or a bus that waits. Most
    // watches neither, and their passes then skip the question.
    bool mayWait_ = true;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point nextPass_;

    bool started_ = false;
    PortValue recorded_ = 0;
    // The second port of a reading of two, what it last recorded, and the
    // first port's byte last shown: a change where it is not recorded_.
    int secondPort_ = -1;
    std::optional<PortAddress> secondAddress_;
    PortValue secondRecorded_ = 0;
    PortValue shownFirst_ = 0;
    std::chrono::steady_clock::time_point origin_;
    // The end that --count or --duration set, and when the writer is to be
    // told the time for a change it holds: the pass looks at the earlier.
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::time_point heldUntil_ = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::time_point nextDeadline_ = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::time_point lastPass_;
    std::chrono::nanoseconds longestInterval_{0};
    unsigned long long passes_ = 0;
    unsigned long long changes_ = 0;
    unsigned long long pulses_ = 0;
    unsigned long long triggers_ = 0;
    unsigned long long heldOff_ = 0;
};

} // namespace lecport::watch
