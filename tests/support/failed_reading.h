// SPDX-License-Identifier: MIT
#pragma once

#include "polling/port_polling.h"
#include "polling/port_view.h"

#include <gtest/gtest.h>

#include <string>

namespace lecport::support {

// The details of the error a reading ended with, which must be of that
// type and give that message; a failure, and nothing, where it did not.
template <typename Error> std::string failedReadingReason(PortPolling& polling, PortView& view, const char* message)
{
    try {
        polling.gobtnClick(view);
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), message);
        return error.reason();
    }
    ADD_FAILURE() << "the reading did not fail";
    return {};
}

} // namespace lecport::support
