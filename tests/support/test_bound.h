// SPDX-License-Identifier: MIT
#pragma once

#include "bound.h"

#include <gtest/gtest.h>

namespace lecport::support {

// Every test, death tests' children included, ends within the bound: one
// that hangs is ended with its name and the bound, and exit status 124, so
// that a hang fails at once instead of waiting for CTest's own timeout.
// How the bound is kept differs between systems: one header each.
class TestBound final : public ::testing::EmptyTestEventListener {
public:
    static constexpr int kExitStatus = 124;

    void OnTestStart(const ::testing::TestInfo& test) override;
    void OnTestEnd(const ::testing::TestInfo& test) override;
};

} // namespace lecport::support
