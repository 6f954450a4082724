// SPDX-License-Identifier: MIT
//
// What a bench publishes, by the Homie convention (homieiot's "Homie: An
// MQTT Convention for IoT/M2M", version 5): the bench is a device, the port
// it reads a node, with three properties: the byte's value, each change,
// and how many changes were dropped. Toolkit-free and network-free.
#pragma once

#include "record/change.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lecport::publish {

// Where every topic of the convention's version 5 begins.
inline constexpr std::string_view kBase = "homie/5/";

// A bench's name, at most: what the benches' window shows whole.
inline constexpr std::size_t kLongestBenchName = 64;

// A name as the convention's IDs are: lower case letters, digits and
// hyphens, none at either end. Other characters become hyphens, runs of
// them one; none where nothing is left.
std::optional<std::string> homieId(std::string_view name);

// The node of a port of the table: "port-b", "clavier".
std::string nodeId(int port);

struct Topics {
    explicit Topics(const std::string& bench, int port);

    std::string state; // homie/5/BENCH/$state
    std::string description; // homie/5/BENCH/$description
    std::string value; // homie/5/BENCH/NODE/value
    std::string change; // homie/5/BENCH/NODE/change
    std::string dropped; // homie/5/BENCH/NODE/dropped
    std::string trigger; // homie/5/BENCH/NODE/declenchement
};

// The device's description document, JSON: a node for each port it reads
// (two where it reads them together); with a trigger armed, its event
// among the first node's properties.
std::string description(const std::string& bench, std::span<const int> ports, bool triggers = false);
inline std::string description(const std::string& bench, int port, bool triggers = false)
{
    return description(bench, std::array{port}, triggers);
}

// A trigger, JSON: its condition, the change's time as a change's payload
// has it, the first port's byte, every port's by its node, and its number
// from 1.
std::string triggerPayload(const record::Change& change, const std::string& condition);

// A change, JSON, with the same fields as a CSV row has: the wall-clock
// time to the microsecond with its UTC offset, the seconds since the first
// value, the value and the bits that changed (none for the first); and its
// number from 0, by which a viewer tells a change it saw twice or not at
// all.
std::string changePayload(const record::Change& change, std::optional<PortValue> previous, std::uint64_t number);

} // namespace lecport::publish
