// SPDX-License-Identifier: MIT
#include "trigger_windows.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lecport::watch {

using namespace std::chrono;

TriggerWindows::TriggerWindows(const WatchOptions& options, FileOutput& output)
    : options_(options)
    , pre_(options.pre.value_or(nanoseconds(0)))
    , post_(options.post.value_or(nanoseconds(0)))
    , bound_(options.preChanges)
    , output_(output)
    , readers_(record::readersOf(options.ports()))
    , names_(*options.output)
{}

TriggerWindows::~TriggerWindows() = default;

void TriggerWindows::change(const record::Change& change)
{
    if (open_ && change.sinceStart > closing())
        close(end_);
    if (change.trigger != 0) {
        if (open_)
            writeKept(change.sinceStart);
        else
            open(change);
        write(change);
        end_ = change.sinceStart + post_;
    } else if (open_ && change.sinceStart <= end_) {
        write(change);
    }
    // Kept for the --pre of a trigger to come: the newest change before
    // that span, the value held at its start, and all within it.
    ring_.push_back(change);
    const nanoseconds from = change.sinceStart - pre_;
    while (ring_.size() > 1 && ring_[1].sinceStart <= from)
        ring_.pop_front();
    while (ring_.size() > bound_)
        ring_.pop_front();
}

void TriggerWindows::open(const record::Change& trigger)
{
    nanoseconds start = std::max(trigger.sinceStart - pre_, nanoseconds(0));
    // The value held at the start: the newest change at or before it, or,
    // where the ring's bound let that go, the oldest it kept.
    const record::Change* held = nullptr;
    for (const record::Change& kept : ring_)
        if (kept.sinceStart <= start)
            held = &kept;
    if (!held && !ring_.empty()) {
        held = &ring_.front();
        start = held->sinceStart;
        ++shortened_;
    }
    if (!held)
        start = trigger.sinceStart;
    const auto startWall = trigger.wallTime - duration_cast<record::WallTime::duration>(trigger.sinceStart - start);

    record::WriterSetup setup = options_.writerSetup(startWall);
    // Without --pre, the trigger is the first record, its changed bits
    // those from the value before.
    if (held && start == trigger.sinceStart)
        for (const record::PortByte& byte : record::PortBytes(*held))
            setup.valuesBefore[byte.port] = byte.value;
    // The window before is left as it is where this one cannot be made.
    auto next = std::make_unique<RecordingFile>(RecordingFile::open(names_.next(trigger.wallTime), false, readers_));
    output_.switchTo(*next);
    file_ = std::move(next);
    writer_ = record::formatRow(options_.format).makeWriter(output_, setup);
    writer_->begin();
    open_ = true;
    start_ = start;
    ++windows_;
    written_ = start - nanoseconds(1);
    if (held && start < trigger.sinceStart) {
        record::Change atStart = *held;
        atStart.sinceStart = start;
        atStart.wallTime = startWall;
        atStart.firstOfReading = true;
        atStart.trigger = 0;
        write(atStart);
    }
    writeKept(trigger.sinceStart);
}

void TriggerWindows::write(record::Change change)
{
    written_ = change.sinceStart;
    change.sinceStart -= start_;
    writer_->change(change);
}

void TriggerWindows::writeKept(nanoseconds before)
{
    for (const record::Change& kept : ring_)
        if (kept.sinceStart > written_ && kept.sinceStart < before)
            write(kept);
}

void TriggerWindows::close(nanoseconds at)
{
    writer_->end(at - start_);
    merged_ += writer_->merged();
    writer_.reset();
    output_.flush();
    open_ = false;
    ++closed_;
}

void TriggerWindows::end(nanoseconds sinceStart)
{
    if (open_)
        close(std::min(sinceStart, end_));
}

std::optional<nanoseconds> TriggerWindows::heldUntil() const
{
    if (!open_)
        return std::nullopt;
    // Just past the closing time: a change at it still belongs.
    nanoseconds until = closing() + nanoseconds(1);
    if (const auto held = writer_->heldUntil())
        until = std::min(until, *held + start_);
    return until;
}

void TriggerWindows::timePassed(nanoseconds sinceStart)
{
    if (!open_)
        return;
    if (sinceStart > closing()) {
        close(end_);
        return;
    }
    writer_->timePassed(sinceStart - start_);
}

unsigned long long TriggerWindows::merged() const
{
    return merged_ + (writer_ ? writer_->merged() : 0);
}

bool TriggerWindows::complete() const
{
    return options_.triggers && closed_ >= *options_.triggers;
}

} // namespace lecport::watch
