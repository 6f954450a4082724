// SPDX-License-Identifier: MIT
#include "trigger_marks.h"

#include "port/port_table.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace lecport::record {

namespace {

constexpr std::array<int, kPorts.size()> everyPort()
{
    std::array<int, kPorts.size()> ports{};
    for (std::size_t port = 0; port < ports.size(); ++port)
        ports[port] = static_cast<int>(port);
    return ports;
}

} // namespace

TriggerMarks::TriggerMarks(std::string_view condition)
    : trigger_(condition, everyPort())
{}

std::vector<TriggerMarks::Mark> TriggerMarks::update(const History& history)
{
    std::vector<Mark> fired;
    const std::uint64_t total = history.dropped() + history.size();
    judged_ = std::max<std::uint64_t>(judged_, history.dropped());
    for (; judged_ < total; ++judged_) {
        const History::Entry& entry = history[static_cast<std::size_t>(judged_ - history.dropped())];
        const Change change{std::chrono::nanoseconds(entry.at), {}, entry.port, entry.value, entry.firstOfReading};
        if (!trigger_.fires(change))
            continue;
        fired.push_back({entry.at, ++fired_});
        marks_.push_back(fired.back());
        if (marks_.size() > kCapacity)
            marks_.pop_front();
    }
    return fired;
}

unsigned long long TriggerMarks::numberAt(std::int64_t at) const
{
    const auto mark = std::lower_bound(marks_.begin(), marks_.end(), at,
                                       [](const Mark& one, std::int64_t time) { return one.at < time; });
    return mark != marks_.end() && mark->at == at ? mark->number : 0;
}

} // namespace lecport::record
