// SPDX-License-Identifier: MIT
//
// The real port instructions, where the system refuses them: every access
// here runs where no port is granted (see unprivileged.h).
#include "fake_view.h"
#include "polling/port_bus.h"
#include "polling/port_polling.h"
#include "port/port_access.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace lecport {
namespace {

using support::runUnprivileged;

// Empty when the access was refused with the program's exception naming the
// port; otherwise what happened instead.
std::string refusalOf(const std::function<void()>& access, const std::string& portName)
{
    try {
        access();
        return "access to " + portName + " was not refused";
    } catch (const PrivilegedInstruction& refusal) {
        if (std::string(refusal.what()) != "Instruction privilégiée.")
            return std::string("message was: ") + refusal.what();
        if (refusal.reason().find(portName) == std::string::npos)
            return "reason does not name " + portName + ": " + refusal.reason();
        return {};
    } catch (const std::exception& other) {
        return std::string("other exception: ") + other.what();
    }
}

void expectCleanRun(const support::Outcome& outcome)
{
    ASSERT_TRUE(outcome.endedNormally) << "the process crashed";
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.report, "");
}

struct AccessCase {
    const char* name;
    bool write;
    PortAddress address;
    const char* portName;
    friend void PrintTo(const AccessCase& row, std::ostream* out) { *out << row.name; }
};

class RefusedPortAccess : public ::testing::TestWithParam<AccessCase> {};

// Several times in a row: a refusal is not remembered as a right, nor does
// it leave the process unable to go on.
TEST_P(RefusedPortAccess, everyAccessThrowsPrivilegedInstruction)
{
    const auto& row = GetParam();
    expectCleanRun(runUnprivileged([&row] {
        HardwareBus bus;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto problem = refusalOf(
                [&] {
                    if (row.write)
                        bus.write(row.address, 0x9B);
                    else
                        bus.read(row.address);
                },
                row.portName);
            if (!problem.empty())
                return problem;
        }
        return std::string();
    }));
}

INSTANTIATE_TEST_SUITE_P(ProgramPorts, RefusedPortAccess,
                         ::testing::Values(AccessCase{"readKeyboard", false, 0x0060, "0x0060"},
                                           AccessCase{"readPortB", false, 0x0241, "0x0241"},
                                           AccessCase{"readPortC", false, 0x0242, "0x0242"},
                                           AccessCase{"writeControlRegister", true, 0x0243, "0x0243"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RefusedPortAccess, refusalOfOnePortDoesNotHideTheNext)
{
    expectCleanRun(runUnprivileged([] {
        const std::vector<std::pair<PortAddress, const char*>> writes{
            {0x0243, "0x0243"}, {0x0241, "0x0241"}, {0x0243, "0x0243"}};
        for (const auto& [address, name] : writes) {
            const auto problem = refusalOf([address = address] { writePortByte(address, 0x9B); }, name);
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
            const auto problem = refusalOf([&] { polling.gobtnClick(view); }, "0x0243");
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
