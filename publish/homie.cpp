// SPDX-License-Identifier: MIT
#include "homie.h"

#include "port/port_table.h"
#include "port/renderings.h"
#include "record/writers.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cmath>

namespace lecport::publish {

namespace {

// The index goes through at(), so a number outside the table throws instead of reading past it; a
// negative port turns into a huge index in the cast and is refused the same way.
std::string portName(int port)
{
    return std::string(kPorts.at(static_cast<std::size_t>(port)).name);
}

// Since the first value, to the microsecond, as a CSV row has them.
double secondsOf(const record::Change& change)
{
    // Scaled to microseconds, rounded, scaled back: 1.23456789 s becomes 1234567.89, then 1234568,
    // then 1.234568, so the printed number carries no digits finer than a microsecond.
    return std::round(std::chrono::duration<double>(change.sinceStart).count() * 1e6) / 1e6;
}

} // namespace

// Works byte by byte, so the two UTF-8 bytes of an accented letter make one hyphen between them.
// "Banc n° 3" gives "banc-n-3": the degree sign and the space after it fall in a single run.
std::optional<std::string> homieId(std::string_view name)
{
    std::string id;
    for (const char c : name) {
        // Lowered by ASCII arithmetic instead of tolower(), so that the locale cannot change an
        // ID.
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9'))
            id += lower;
        else if (!id.empty() && id.back() != '-')
            id += '-';
    }
    // A hyphen is added after a letter or digit only, so none leads and at most one trails, which
    // goes here.
    while (!id.empty() && id.back() == '-')
        id.pop_back();
    if (id.empty())
        return std::nullopt;
    return id;
}

std::string nodeId(int port)
{
    return homieId(portName(port)).value_or("port");
}

// The port goes through nodeId() but bench is joined as it is: the caller must pass a name that is
// already an ID. A "/" in it would shift the levels of the topics.
Topics::Topics(const std::string& bench, int port)
    : state(std::string(kBase) + bench + "/$state")
    , description(std::string(kBase) + bench + "/$description")
    , value(std::string(kBase) + bench + "/" + nodeId(port) + "/value")
    , change(std::string(kBase) + bench + "/" + nodeId(port) + "/change")
    , dropped(std::string(kBase) + bench + "/" + nodeId(port) + "/dropped")
    , trigger(std::string(kBase) + bench + "/" + nodeId(port) + "/declenchement")
{}

// Nodes are keyed by nodeId(), as in Topics and triggerPayload(); the three must keep agreeing, or
// viewers would look for topics that the document does not announce.
std::string description(const std::string& bench, std::span<const int> ports, bool triggers)
{
    using nlohmann::json;
    // A json property's format is itself a JSON schema held in a string, hence the inner dump().
    // In these braces a list made only of pairs that begin with a string becomes an object, while
    // the plain list under "required" stays an array.
    json properties = {
        {"value", {{"name", "Octet lu"}, {"datatype", "integer"}, {"format", "0:255"}}},
        {"change",
         {{"name", "Changement"},
          {"datatype", "json"},
          {"retained", false},
          {"format",
           json({{"type", "object"},
                 {"required", {"heure", "secondes", "valeur", "bits_changes", "numero"}},
                 {"properties",
                  {{"heure", {{"type", "string"}}},
                   {"secondes", {{"type", "number"}}},
                   {"valeur", {{"type", "integer"}, {"minimum", 0}, {"maximum", 255}}},
                   {"bits_changes", {{"type", "string"}}},
                   {"numero", {{"type", "integer"}, {"minimum", 0}}}}}})
               .dump()}}},
        {"dropped", {{"name", "Changements perdus"}, {"datatype", "integer"}, {"format", "0:"}, {"unit", "#"}}},
    };
    json nodes = json::object();
    for (const int port : ports)
        nodes[nodeId(port)] = {{"name", portName(port)}, {"type", "lecport-port"}, {"properties", properties}};
    // front() of an empty span is undefined, so the test for ports comes first. The node already
    // exists, made by the loop above.
    if (triggers && !ports.empty())
        nodes[nodeId(ports.front())]["properties"]["declenchement"] = {
            {"name", "Déclenchement"},
            {"datatype", "json"},
            {"retained", false},
            {"format",
             json({{"type", "object"},
                   {"required", {"condition", "heure", "secondes", "valeur", "octets", "numero"}},
                   {"properties",
                    {{"condition", {{"type", "string"}}},
                     {"heure", {{"type", "string"}}},
                     {"secondes", {{"type", "number"}}},
                     {"valeur", {{"type", "integer"}, {"minimum", 0}, {"maximum", 255}}},
                     {"octets", {{"type", "object"}}},
                     {"numero", {{"type", "integer"}, {"minimum", 1}}}}}})
                 .dump()}};
    const json document = {
        {"homie", "5.0"}, {"version", 1}, {"name", "Banc " + bench}, {"type", "lecport"}, {"nodes", nodes},
    };
    // dump() throws on a string that is not valid UTF-8, so bench must be.
    return document.dump();
}

std::string triggerPayload(const record::Change& change, const std::string& condition)
{
    const double seconds = secondsOf(change);
    // Made an object at once, so that it would be written {} and not null if no byte were added.
    nlohmann::json bytes = nlohmann::json::object();
    for (const record::PortByte& byte : record::PortBytes(change))
        bytes[nodeId(byte.port)] = byte.value;
    return nlohmann::json({{"condition", condition},
                           {"heure", record::isoTime(change.wallTime)},
                           {"secondes", seconds},
                           {"valeur", change.value},
                           {"octets", bytes},
                           {"numero", change.trigger}})
        .dump();
}

// The first change has no previous value to compare with, nor has one marked firstOfReading:
// bits_changes is then an empty string, though the field stays.
std::string changePayload(const record::Change& change, std::optional<PortValue> previous, std::uint64_t number)
{
    // By hand, for it is made for each change, with the fields in the order
    // a JSON library would sort them; nothing in them needs escaping.
    const double seconds = secondsOf(change);
    char secondsText[32];
    // Writes the shortest text that reads back as the same double, 24 characters at most, and
    // whatever the locale, where a decimal comma would break the JSON. It adds no terminator, so
    // end marks where the text stops.
    const auto [end, error] = std::to_chars(secondsText, secondsText + sizeof secondsText, seconds);
    std::string payload;
    payload.reserve(128);
    payload += R"({"bits_changes":")";
    // XOR leaves a 1 at each bit that differs: 0x41 then 0x43 gives 0x02, one bit changed.
    if (previous && !change.firstOfReading)
        payload += renderBinary(static_cast<PortValue>(*previous ^ change.value));
    payload += R"(","heure":")";
    payload += record::isoTime(change.wallTime);
    payload += R"(","numero":)";
    payload += std::to_string(number);
    payload += R"(,"secondes":)";
    payload.append(secondsText, error == std::errc() ? end : secondsText);
    payload += R"(,"valeur":)";
    payload += std::to_string(change.value);
    payload += '}';
    return payload;
}

} // namespace lecport::publish
