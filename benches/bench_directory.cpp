// SPDX-License-Identifier: MIT
#include "bench_directory.h"

#include "port/port_table.h"
#include "publish/homie.h"
#include "record/writers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace lecport::benches {

namespace {

using namespace std::chrono;
using json = nlohmann::json;

constexpr std::string_view kBase = "homie/5/";

// The topic's parts after homie/5/: the device, then a node and a property
// or an attribute.
std::vector<std::string_view> partsOf(std::string_view topic)
{
    std::vector<std::string_view> parts;
    topic.remove_prefix(kBase.size());
    for (std::size_t slash; (slash = topic.find('/')) != std::string_view::npos; topic.remove_prefix(slash + 1))
        parts.push_back(topic.substr(0, slash));
    parts.push_back(topic);
    return parts;
}

std::optional<BenchState> stateOf(std::string_view payload)
{
    if (payload == "init")
        return BenchState::Starting;
    if (payload == "ready")
        return BenchState::Ready;
    if (payload == "sleeping")
        return BenchState::Sleeping;
    if (payload == "disconnected")
        return BenchState::Stopped;
    if (payload == "lost")
        return BenchState::Lost;
    return std::nullopt;
}

// The ports of lecport's nodes the description has, in the table's order.
std::vector<int> portsOf(const json& nodes)
{
    std::vector<int> ports;
    for (std::size_t port = 0; port < kPorts.size(); ++port) {
        const auto node = nodes.find(publish::nodeId(static_cast<int>(port)));
        if (node != nodes.end() && node->is_object() && node->value("type", json()) == "lecport-port")
            ports.push_back(static_cast<int>(port));
    }
    return ports;
}

// One port, or two of a card's: a reading of the keyboard is never one of
// two, as a bench publishes it.
bool readable(std::span<const int> ports)
{
    return ports.size() == 1
        || (ports.size() == 2 && std::none_of(ports.begin(), ports.end(), record::holdsKeystrokes));
}

// Unicode's control (Cc), format (Cf), and line and paragraph separator
// characters (Zl, Zp): those a name may not show.
bool unshown(char32_t code)
{
    static constexpr std::pair<char32_t, char32_t> kRanges[] = {
        {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
        {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
        {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    };
    for (const auto& [first, last] : kRanges)
        if (code >= first && code <= last)
            return true;
    return false;
}

std::optional<std::uint64_t> integerOf(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

} // namespace

Bench::Bench(std::string deviceId, std::span<const int> ports)
    : id(std::move(deviceId))
{
    for (const int port : ports)
        nodes.emplace_back(port, kHistoryCapacity / ports.size());
}

bool Bench::reads(std::span<const int> ports) const
{
    return std::equal(nodes.begin(), nodes.end(), ports.begin(), ports.end(),
                      [](const Node& node, int port) { return node.port == port; });
}

record::PortHistories Bench::histories() const
{
    return {nodes.front().history, nodes.size() > 1 ? &nodes.back().history : nullptr};
}

std::optional<record::WallTime> parseIsoTime(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SS, then .ffffff or fewer digits, then Z or ±HH:MM.
    const auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        if (at + count > text.size())
            return std::nullopt;
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto at = [&](std::size_t index, char c) { return index < text.size() && text[index] == c; };
    const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    // The clock's nanoseconds reach from 1677 to 2262: a time the years
    // around now never take is none.
    if (!year || !month || !day || !hour || !minute || !second || !at(4, '-') || !at(7, '-') || !at(10, 'T')
        || !at(13, ':') || !at(16, ':') || *year < 1970 || *year > 2200 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok())
        return std::nullopt;
    std::size_t next = 19;
    microseconds fraction{0};
    if (at(next, '.')) {
        std::size_t count = 0;
        long long value = 0;
        for (++next; next < text.size() && text[next] >= '0' && text[next] <= '9'; ++next, ++count)
            if (count < 6)
                value = value * 10 + (text[next] - '0');
        if (count == 0 || count > 9)
            return std::nullopt;
        for (; count < 6; ++count)
            value *= 10;
        fraction = microseconds(value);
    }
    minutes offset{0};
    if (at(next, 'Z')) {
        ++next;
    } else if (at(next, '+') || at(next, '-')) {
        const auto offsetHours = digits(next + 1, 2), offsetMinutes = digits(next + 4, 2);
        if (!offsetHours || !offsetMinutes || !at(next + 3, ':') || *offsetHours > 23 || *offsetMinutes > 59)
            return std::nullopt;
        offset = minutes((text[next] == '-' ? -1 : 1) * (*offsetHours * 60 + *offsetMinutes));
        next += 6;
    } else {
        return std::nullopt;
    }
    if (next != text.size())
        return std::nullopt;
    const auto local = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) + fraction;
    return time_point_cast<record::WallTime::duration>(local - offset);
}

std::vector<std::string> subscriptions(bool keystrokesAllowed)
{
    std::vector<std::string> topics{"homie/5/+/$state", "homie/5/+/$description"};
    for (int port = 0; port < static_cast<int>(kPorts.size()); ++port) {
        if (record::holdsKeystrokes(port) && !keystrokesAllowed)
            continue;
        for (const char* property : {"value", "change", "dropped"})
            topics.push_back("homie/5/+/" + publish::nodeId(port) + "/" + property);
    }
    return topics;
}

std::string shownName(std::string_view name, std::size_t characters)
{
    // The JSON reader has already refused what is not UTF-8.
    std::string shown;
    std::size_t count = 0;
    for (std::size_t at = 0; at < name.size() && count < characters;) {
        const auto lead = static_cast<unsigned char>(name[at]);
        const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length && at + i < name.size(); ++i)
            code = code << 6 | (static_cast<unsigned char>(name[at + i]) & 0x3F);
        if (!unshown(code)) {
            shown.append(name.substr(at, length));
            ++count;
        }
        at += length;
    }
    return shown;
}

BenchDirectory::BenchDirectory(record::WallTime origin, bool keystrokesAllowed)
    : origin_(origin)
    , keystrokesAllowed_(keystrokesAllowed)
{}

std::uint64_t BenchDirectory::ignored() const
{
    std::uint64_t total = 0;
    for (const auto count : ignored_)
        total += count;
    return total;
}

const Bench* BenchDirectory::find(std::string_view id) const
{
    const auto found =
        std::find_if(benches_.begin(), benches_.end(), [id](const auto& bench) { return bench->id == id; });
    return found == benches_.end() ? nullptr : found->get();
}

Bench* BenchDirectory::bench(std::string_view id)
{
    return const_cast<Bench*>(find(id));
}

nanoseconds BenchDirectory::since(record::WallTime time) const
{
    return duration_cast<nanoseconds>(time - origin_);
}

void BenchDirectory::received(const publish::Message& message, record::WallTime arrival)
{
    const std::string_view topic = message.topic;
    const std::string_view payload = message.payload;
    if (topic.size() > kLongestTopic || !topic.starts_with(kBase))
        return ignore(Ignored::Topic);
    const std::vector<std::string_view> parts = partsOf(topic);
    const std::string id(parts.front());
    if (publish::homieId(id) != id || parts.size() < 2 || parts.size() > 3)
        return ignore(Ignored::Topic);
    // An empty payload clears a retained topic: a description cleared is
    // a bench no more.
    if (payload.empty()) {
        if (parts.size() == 2 && parts[1] == "$description")
            leave(id);
        return;
    }
    if (parts.size() == 2) {
        if (parts[1] == "$state")
            return state(id, payload, arrival);
        if (parts[1] == "$description")
            return describe(id, payload);
        return ignore(Ignored::Topic);
    }
    Bench* known = bench(id);
    if (!known)
        return;
    const auto node = std::find_if(known->nodes.begin(), known->nodes.end(),
                                   [&parts](const Node& one) { return parts[1] == publish::nodeId(one.port); });
    // Another device's node, or a bench not yet described: nothing of ours.
    if (node == known->nodes.end())
        return;
    if (payload.size() > kLongestPayload)
        return ignore(Ignored::TooLong);
    if (known->hidden)
        return;
    if (parts[2] == "value")
        return value(*node, payload);
    if (parts[2] == "change")
        return change(*known, *node, payload, arrival);
    if (parts[2] == "dropped")
        return dropped(*known, payload);
    ignore(Ignored::Topic);
}

void BenchDirectory::state(const std::string& id, std::string_view payload, record::WallTime arrival)
{
    const auto said = stateOf(payload);
    if (!said)
        return ignore(Ignored::Malformed);
    if (Bench* known = bench(id))
        return setState(*known, *said, arrival);
    if (auto waiting = undescribed_.find(id); waiting != undescribed_.end()) {
        waiting->second = *said;
        return;
    }
    if (undescribed_.size() == kMostUndescribed)
        return ignore(Ignored::TooMany);
    undescribed_.emplace(id, *said);
}

void BenchDirectory::describe(const std::string& id, std::string_view payload)
{
    if (payload.size() > kLongestDescription)
        return ignore(Ignored::TooLong);
    const json document = json::parse(payload, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return ignore(Ignored::Malformed);
    const auto homie = document.find("homie");
    const auto nodes = document.find("nodes");
    if (homie == document.end() || !homie->is_string() || !homie->get_ref<const std::string&>().starts_with("5.")
        || nodes == document.end() || !nodes->is_object())
        return ignore(Ignored::Malformed);
    const std::vector<int> ports = portsOf(*nodes);
    // A device of the convention, but not a bench of ours: one that was is
    // no longer.
    if (ports.empty())
        return leave(id);
    if (!readable(ports))
        return ignore(Ignored::Malformed);
    Bench* known = bench(id);
    // A description replaces what the bench was: of other ports, nothing
    // of the old one stays.
    if (known && !known->reads(ports)) {
        const BenchState state = known->state;
        leave(id);
        undescribed_.emplace(id, state);
        known = nullptr;
    }
    if (!known) {
        if (benches_.size() == kMostBenches)
            return ignore(Ignored::TooMany);
        known = benches_.emplace_back(std::make_unique<Bench>(id, ports)).get();
        if (const auto waiting = undescribed_.find(id); waiting != undescribed_.end()) {
            known->state = waiting->second;
            undescribed_.erase(waiting);
        }
    }
    const auto name = document.find("name");
    known->name =
        shownName(name != document.end() && name->is_string() ? name->get_ref<const std::string&>() : id, kLongestName);
    known->hidden = record::holdsKeystrokes(ports.front()) && !keystrokesAllowed_;
    if (known->hidden) {
        known->nodes.front().value.reset();
        known->lastChange.reset();
    }
}

void BenchDirectory::leave(const std::string& id)
{
    const auto found =
        std::find_if(benches_.begin(), benches_.end(), [&id](const auto& bench) { return bench->id == id; });
    if (found == benches_.end())
        return;
    benches_.erase(found);
    left_.push_back(id);
}

std::vector<std::string> BenchDirectory::takeLeft()
{
    return std::exchange(left_, {});
}

void BenchDirectory::setState(Bench& bench, BenchState state, record::WallTime arrival)
{
    std::int64_t at = since(arrival).count();
    for (const Node& node : bench.nodes)
        at = std::max(at, node.history.latest());
    if (bench.awaySince && state != BenchState::Lost) {
        for (Node& node : bench.nodes)
            node.history.blind(nanoseconds(*bench.awaySince), nanoseconds(at), record::History::BlindCause::BenchAway);
        bench.awaySince.reset();
    }
    if (state == BenchState::Lost && bench.state != BenchState::Lost) {
        bench.lostAt = arrival;
        bench.awaySince = at;
    }
    if (state != BenchState::Lost)
        bench.lostAt.reset();
    if (state == BenchState::Stopped)
        for (Node& node : bench.nodes)
            node.history.readingEnded(nanoseconds(at));
    bench.state = state;
}

void BenchDirectory::value(Node& node, std::string_view payload)
{
    const auto value = integerOf(payload);
    if (!value)
        return ignore(Ignored::Malformed);
    if (*value > 255)
        return ignore(Ignored::OutOfRange);
    // The retained value says the byte until a change comes; a change is
    // newer than a value published at most as often.
    if (!node.lastNumber)
        node.value = static_cast<PortValue>(*value);
}

void BenchDirectory::change(Bench& bench, Node& node, std::string_view payload, record::WallTime arrival)
{
    const json document = json::parse(payload, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return ignore(Ignored::Malformed);
    const auto time = document.find("heure");
    const auto value = document.find("valeur");
    const auto number = document.find("numero");
    if (time == document.end() || !time->is_string() || value == document.end() || !value->is_number_integer()
        || number == document.end() || !number->is_number_integer())
        return ignore(Ignored::Malformed);
    const auto wall = parseIsoTime(time->get_ref<const std::string&>());
    if (!wall)
        return ignore(Ignored::Malformed);
    // The reader takes a whole number of no sign as unsigned.
    if (!value->is_number_unsigned() || value->get<std::uint64_t>() > 255 || !number->is_number_unsigned())
        return ignore(Ignored::OutOfRange);
    const auto n = number->get<std::uint64_t>();
    const auto byte = static_cast<PortValue>(value->get<std::uint64_t>());
    // Judged by the window's own clock: a change from the future would make
    // every real one after it seem to go back.
    if (*wall > arrival + kFutureTolerance)
        return ignore(Ignored::Future);
    const nanoseconds at = since(*wall);
    record::History& history = node.history;
    const std::int64_t last = history.size() > 0 ? history[history.size() - 1].at : INT64_MIN;
    // A new reading begins at 0, or where the number goes back while the
    // time goes on (the first of a restarted bench's changes missed);
    // otherwise a number seen before is a change come again.
    const bool newRun = n == 0 || (node.lastNumber && n < *node.lastNumber && at.count() > last);
    if (!newRun && node.lastNumber && n <= *node.lastNumber)
        return ignore(Ignored::Repeated);
    if (at.count() < last)
        return ignore(Ignored::Backwards);
    const bool running = !history.readings().empty() && history.readings().back().running;
    if (newRun && running)
        history.readingEnded(nanoseconds(last));
    // The bench numbers every change it reads, those it dropped too: numbers
    // that skip are changes missing, dropped or lost on the way.
    if (!newRun && node.lastNumber && n - *node.lastNumber > 1)
        history.blind(nanoseconds(last), at, record::History::BlindCause::ChangesMissing);
    if (newRun || !running)
        history.readingStarted(node.port, at);
    history.valueShown(byte, at);
    node.value = byte;
    bench.lastChange = std::max(bench.lastChange.value_or(*wall), *wall);
    node.lastNumber = n;
}

void BenchDirectory::dropped(Bench& bench, std::string_view payload)
{
    const auto count = integerOf(payload);
    if (!count)
        return ignore(Ignored::Malformed);
    // Said after the changes that follow the dropped ones: their numbers
    // have already told where they went.
    bench.dropped = *count;
}

void BenchDirectory::tick(record::WallTime now)
{
    const nanoseconds at = since(now);
    for (const auto& bench : benches_) {
        if (bench->state == BenchState::Stopped)
            continue;
        for (Node& node : bench->nodes) {
            node.history.seenUntil(at);
            if (bench->awaySince)
                node.history.blind(nanoseconds(*bench->awaySince), at, record::History::BlindCause::BenchAway);
        }
    }
}

} // namespace lecport::benches
