// SPDX-License-Identifier: MIT
//
// The real port instructions, where the system refuses them: every access
// here runs where no port is granted (see unprivileged.h).
#include "direct/direct_bus.h"
#include "direct/port_access.h"
#include "direct/refusal.h"
#include "polling/port_polling.h"
#include "port/port_table.h"
#include "support/fake_view.h"
#include "support/refusal_check.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace lecport {
namespace {

using support::refusalOf;
using support::runUnprivileged;

void expectCleanRun(const support::Outcome& outcome)
{
    ASSERT_TRUE(outcome.endedNormally) << "the process crashed";
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.report, "");
}

struct AccessCase {
    PortAddress address;
    bool write;
    friend void PrintTo(const AccessCase& row, std::ostream* out)
    {
        *out << (row.write ? "OUT to " : "IN from ") << portName(row.address);
    }
};

std::vector<AccessCase> everyProgramAccess()
{
    std::vector<AccessCase> rows;
    for (const PortAddress port : kProgramPorts) {
        rows.push_back({port, false});
        rows.push_back({port, true});
    }
    return rows;
}

class RefusedPortAccess : public ::testing::TestWithParam<AccessCase> {};

// Several times in a row: a refusal is not remembered as a right, nor does
// it leave the process unable to go on.
TEST_P(RefusedPortAccess, everyAccessThrowsPrivilegedInstruction)
{
    const auto& row = GetParam();
    expectCleanRun(runUnprivileged([&row] {
        HardwareBus bus;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const auto problem = refusalOf(
                [&] {
                    if (row.write)
                        bus.write(row.address, kModeWord);
                    else
                        bus.read(row.address);
                },
                row.address);
            if (!problem.empty())
                return "access " + std::to_string(attempt) + ": " + problem;
        }
        return std::string();
    }));
}

INSTANTIATE_TEST_SUITE_P(ProgramPorts, RefusedPortAccess, ::testing::ValuesIn(everyProgramAccess()),
                         [](const auto& info) {
                             return (info.param.write ? "out" : "in") + portName(info.param.address).substr(2);
                         });

TEST(RefusedPortAccess, refusalOfOnePortDoesNotHideTheNext)
{
    expectCleanRun(runUnprivileged([] {
        for (const PortAddress address : {kControlRegister, kPorts[1].address, kControlRegister}) {
            const auto problem = refusalOf([address] { writePortByte(address, kModeWord); }, address);
            if (!problem.empty())
                return problem;
        }
        return std::string();
    }));
}

// A whole reading through the real port access: it ends at its first
// access, the mode word for Port B, and the next reading does the same.
TEST(RefusedPortAccess, readingOfPortBEndsWithTheRefusalEachTime)
{
    expectCleanRun(runUnprivileged([] {
        HardwareBus bus;
        PortPolling polling(bus);
        std::vector<std::string> log;
        support::FakeView view(log);
        view.index = 1;
        for (int reading = 0; reading < 2; ++reading) {
            const auto problem = refusalOf([&] { polling.gobtnClick(view); }, kControlRegister);
            if (!problem.empty())
                return problem;
            if (!view.selectorEnabled)
                return std::string("the selector stayed disabled");
            if (view.decimal != "Bs10")
                return "a value was shown: " + view.decimal;
        }
        return std::string();
    }));
}

} // namespace
} // namespace lecport
