// SPDX-License-Identifier: MIT
#pragma once

#include "broker_address.h"

#include <chrono>
#include <optional>
#include <string>

namespace lecport::publish {

// Why the broker's certificate does not hold, in French, from a TLS
// handshake of its own with the same authorities and host name: the
// client's library says only that it failed.
std::string certificateRefusal(const BrokerAddress& broker, const std::optional<std::string>& caFile,
                               std::chrono::milliseconds within);

} // namespace lecport::publish
