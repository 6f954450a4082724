// SPDX-License-Identifier: MIT
#include "trigger_marks.h"

#include "port/port_table.h"

#include <algorithm>
#include <array>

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

TriggerMarks::TriggerMarks(std::string_view condition, PortHistories histories)
    : trigger_(condition, everyPort())
    , changes_(histories)
{}

std::vector<TriggerMarks::Mark> TriggerMarks::update()
{
    std::vector<Mark> fired;
    while (const auto change = changes_.next(true)) {
        if (!trigger_.fires(*change))
            continue;
        fired.push_back({change->sinceStart.count(), ++fired_});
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
