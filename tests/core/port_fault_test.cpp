// SPDX-License-Identifier: MIT
//
// Linux: a refused IN or OUT is a processor fault that the kernel delivers
// as SIGSEGV. The program catches it at its own two instructions only; any
// other SIGSEGV must still end the process, or reach the handler that was
// there first (AddressSanitizer's, in a sanitized build).
#include "port/port_access.h"
#include "port/port_table.h"
#include "port/refusal.h"
#include "support/refusal_check.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/io.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

namespace lecport {
namespace {

using support::refusalOf;
using support::runUnprivileged;

// What the details must say for the kernel's answer.
std::string remedyFor(int error)
{
    return error == ENOSYS ? "CONFIG_X86_IOPL_IOPERM" : "CAP_SYS_RAWIO";
}

TEST(RefusedAccessDetails, nameTheKernelsAnswerAndWhatToDo)
{
    const auto outcome = runUnprivileged([] {
        // The kernel's own answer for this process, as the access will get it.
        if (ioperm(kControlRegister, 1, 1) == 0)
            return std::string("ioperm granted a port to an unprivileged process");
        const int error = errno;
        std::string reason;
        if (auto problem = refusalOf([] { writePortByte(kControlRegister, kModeWord); },
                                     kControlRegister, &reason);
            !problem.empty())
            return problem;
        for (const std::string& mention : {errorName(error), remedyFor(error)})
            if (reason.find(mention) == std::string::npos)
                return "no \"" + mention + "\" in: " + reason;
        return std::string();
    });
    ASSERT_TRUE(outcome.endedNormally) << "the process crashed";
    EXPECT_EQ(outcome.report, "");
}

// Never mapped: below the kernel's lowest address for a mapping. Not null,
// so that UBSan's null check does not report it first.
volatile int* const kNeverMapped = reinterpret_cast<volatile int*>(std::uintptr_t{0x1000});

void strayPointer()
{
    *kNeverMapped = 1;
}

// The same instruction as the program's, elsewhere in the program.
void portInstructionElsewhere()
{
    PortValue value;
    const PortAddress port = kPorts[1].address;
    asm volatile("inb %%dx, %%al" : "=a"(value) : "d"(port) : "memory");
    (void)value;
}

// Not a fault: a SIGSEGV sent to the process, as kill -SEGV sends it.
void sentSegv()
{
    kill(getpid(), SIGSEGV);
}

void earlierHandler(int)
{
    constexpr char kSeen[] = "earlier handler\n";
    (void)!write(STDERR_FILENO, kSeen, sizeof kSeen - 1);
    _exit(42);
}

struct FaultCase {
    const char* name;
    void (*fault)();
    bool earlierHandler;

    friend void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.name; }
};

// A refused access first, so that the program's handler is in place.
void faultAfterARefusal(const FaultCase& row)
{
    if (!support::dropRoot())
        std::abort();
    if (row.earlierHandler)
        signal(SIGSEGV, earlierHandler);
    if (!refusalOf([] { readPortByte(kPorts[1].address); }, kPorts[1].address).empty())
        std::abort();
    row.fault();
    _exit(0); // the fault was swallowed
}

bool endedByTheFault(int status)
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's handler reports the fault and exits.
    return ::testing::ExitedWithCode(1)(status);
#else
    return ::testing::KilledBySignal(SIGSEGV)(status);
#endif
}

#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kFaultReport = "AddressSanitizer: SEGV";
#else
constexpr const char* kFaultReport = "";
#endif

class OtherFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(OtherFaults, stillEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto& row = GetParam();
    if (row.earlierHandler)
        EXPECT_EXIT(faultAfterARefusal(row), ::testing::ExitedWithCode(42), "earlier handler");
    else
        EXPECT_EXIT(faultAfterARefusal(row), endedByTheFault, kFaultReport);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OtherFaults,
    ::testing::Values(FaultCase{"strayPointer", strayPointer, false},
                      FaultCase{"portInstructionElsewhere", portInstructionElsewhere, false},
                      FaultCase{"sentSegv", sentSegv, false},
                      FaultCase{"strayPointerReachesTheEarlierHandler", strayPointer, true},
                      FaultCase{"portInstructionElsewhereReachesTheEarlierHandler",
                                portInstructionElsewhere, true},
                      FaultCase{"sentSegvReachesTheEarlierHandler", sentSegv, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lecport
