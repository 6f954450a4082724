// SPDX-License-Identifier: MIT
//
// The real port instructions. Every access here runs in a child process that
// has dropped to an unprivileged user first: as root on a kernel that grants
// I/O ports, the test would otherwise read and write real hardware. Forking
// before any access also matters because children inherit granted ports.
#include "polling/port_bus.h"
#include "port/port_access.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

namespace lecport {
namespace {

constexpr uid_t kNobody = 65534;

struct ChildOutcome {
    bool exitedNormally;
    int exitCode;
    std::string report;
};

// Runs body in an unprivileged child; body returns an empty text when all
// went as expected, or what went wrong.
ChildOutcome runUnprivileged(const std::function<std::string()>& body)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {false, -1, "pipe failed"};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        std::string report;
        if (geteuid() == 0
            && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            report = "could not drop privileges";
        else
            report = body();
        const auto written = write(channel[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 2);
    }
    close(channel[1]);
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1, report};
}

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

struct AccessCase {
    const char* name;
    bool write;
    PortAddress address;
    const char* portName;

    friend void PrintTo(const AccessCase& row, std::ostream* out) { *out << row.name; }
};

class RefusedPortAccess : public ::testing::TestWithParam<AccessCase> {};

// Asked twice in a row: a refusal is not remembered as a right, nor does it
// leave the process unable to go on.
TEST_P(RefusedPortAccess, everyAccessThrowsPrivilegedInstruction)
{
    const auto& row = GetParam();
    const auto outcome = runUnprivileged([&row] {
        HardwareBus bus;
        for (int attempt = 0; attempt < 2; ++attempt) {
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
    });
    ASSERT_TRUE(outcome.exitedNormally) << "the child crashed";
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.report, "");
}

INSTANTIATE_TEST_SUITE_P(ProgramPorts, RefusedPortAccess,
                         ::testing::Values(AccessCase{"readKeyboard", false, 0x0060, "0x0060"},
                                           AccessCase{"readPortB", false, 0x0241, "0x0241"},
                                           AccessCase{"readPortC", false, 0x0242, "0x0242"},
                                           AccessCase{"writeControlRegister", true, 0x0243, "0x0243"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RefusedPortAccess, refusalOfOnePortDoesNotHideTheNext)
{
    const auto outcome = runUnprivileged([] {
        for (const auto& [address, name] : {std::pair<PortAddress, const char*>{0x0243, "0x0243"},
                                            {0x0241, "0x0241"},
                                            {0x0243, "0x0243"}}) {
            const auto problem = refusalOf([address = address] { writePortByte(address, 0x9B); }, name);
            if (!problem.empty())
                return problem;
        }
        return std::string();
    });
    ASSERT_TRUE(outcome.exitedNormally);
    EXPECT_EQ(outcome.report, "");
}

} // namespace
} // namespace lecport
