// SPDX-License-Identifier: MIT
#pragma once

#include <exception>
#include <utility>

namespace lecport {

// The application's standard error report: an error box with the error's
// message and, for a port access that failed, its reason as details.
void reportError(const std::exception& error);

// Runs one event's handler. Its exceptions end here, so that none unwinds
// through the toolkit's own code.
template <typename Handler> void handleEvent(Handler&& handler) noexcept
{
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& error) {
        reportError(error);
    }
}

} // namespace lecport
