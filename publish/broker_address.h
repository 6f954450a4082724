// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace lecport::publish {

// A broker as --publish names it: mqtt://HOST[:PORT] or mqtts://HOST[:PORT],
// HOST a name, an IPv4 address or a bracketed IPv6 one.
struct BrokerAddress {
    std::string host;
    int port = 0;
    bool tls = false;

    // "mqtts://banc.lab:8883", as messages name it.
    std::string text() const;

    friend bool operator==(const BrokerAddress&, const BrokerAddress&) = default;
};

inline constexpr int kMqttPort = 1883;
inline constexpr int kMqttsPort = 8883;

// The address, or why it is none, in French, with what is accepted. A
// user or a password in the address is refused: they would be on the
// command line, which every local user may read.
std::variant<BrokerAddress, std::string> brokerAddress(std::string_view url);

} // namespace lecport::publish
