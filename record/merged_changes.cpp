// SPDX-License-Identifier: MIT
#include "merged_changes.h"

#include <algorithm>
#include <cstdint>

namespace lecport::record {

// Merges one or two histories in time order, with a cursor on each that holds the position of the
// next change and the byte last taken. Positions count dropped changes too, so they stay valid as
// a history lets its oldest go. Each step of the merge first skips what was dropped, then takes
// the earlier head, or both when their times are equal, and builds the result from the bytes the
// cursors hold. Seeking places the cursors anew and loads the bytes in force just before that
// time.
const History::Entry* MergedChanges::Cursor::peek() const
{
    if (!history || next >= history->dropped() + history->size())
        return nullptr;
    // With 10 dropped and next at 12, this is index 2. A next below dropped() would wrap the
    // unsigned subtraction, hence skipDropped() before peeking.
    return &(*history)[static_cast<std::size_t>(next - history->dropped())];
}

// What the history let go is gone from the merge too.
void MergedChanges::Cursor::skipDropped()
{
    if (history)
        next = std::max(next, history->dropped());
}

MergedChanges::MergedChanges(PortHistories histories)
{
    first_.history = &histories.first;
    second_.history = histories.second;
}

bool MergedChanges::settled(const Cursor& other, std::int64_t at) const
{
    // A head already at hand settles it: entries come in time order, so nothing earlier can follow
    // it.
    if (!other.history || other.peek())
        return true;
    const auto& readings = other.history->readings();
    const bool running = !readings.empty() && readings.back().running;
    return !running || other.history->latest() - at >= kSettle.count();
}

std::optional<Change> MergedChanges::next(bool waiting)
{
    first_.skipDropped();
    second_.skipDropped();
    const History::Entry* a = first_.peek();
    const History::Entry* b = second_.peek();
    if (!a && !b)
        return std::nullopt;
    const std::int64_t at = !b || (a && a->at <= b->at) ? a->at : b->at;
    if (waiting && !(settled(first_, at) && settled(second_, at)))
        return std::nullopt;
    bool firstOfReading = false;
    for (auto [cursor, entry] : {std::pair{&first_, a}, std::pair{&second_, b}}) {
        // On a tie both cursors advance, giving one change. Otherwise the other keeps its byte,
        // which held() sets beside the new one.
        if (!entry || entry->at != at)
            continue;
        cursor->held = entry->value;
        cursor->port = entry->port;
        firstOfReading = firstOfReading || entry->firstOfReading;
        ++cursor->next;
    }
    // At least one head has this time, so a byte was just stored and held() cannot be empty.
    Change change = *held();
    change.sinceStart = std::chrono::nanoseconds(at);
    change.firstOfReading = firstOfReading;
    return change;
}

std::optional<Change> MergedChanges::held() const
{
    if (!first_.held && !second_.held)
        return std::nullopt;
    Change change{{}, {}, first_.port, first_.held.value_or(0), false};
    if (!first_.held) {
        change.port = second_.port;
        change.value = *second_.held;
    } else if (second_.held) {
        change.secondPort = static_cast<std::int8_t>(second_.port);
        change.secondValue = *second_.held;
    }
    return change;
}

void MergedChanges::seek(std::int64_t at)
{
    for (Cursor* cursor : {&first_, &second_}) {
        if (!cursor->history)
            continue;
        const History& history = *cursor->history;
        const std::size_t index = history.firstAtOrAfter(at);
        cursor->next = history.dropped() + index;
        // Cleared first, so that seeking back before a history's first kept change leaves its byte
        // unknown.
        cursor->held.reset();
        if (index > 0) {
            cursor->held = history[index - 1].value;
            cursor->port = history[index - 1].port;
        }
    }
}

std::int64_t MergedChanges::firstKnown() const
{
    std::optional<std::int64_t> known;
    // The later of the two beginnings: histories starting at 5 and 8 give 8. An empty one has no
    // say.
    for (const Cursor* cursor : {&first_, &second_})
        if (cursor->history && cursor->history->size() > 0)
            known = std::max(known.value_or(INT64_MIN), (*cursor->history)[0].at);
    return known.value_or(0);
}

} // namespace lecport::record
