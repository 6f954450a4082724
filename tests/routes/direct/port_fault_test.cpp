// SPDX-License-Identifier: MIT
//
// Linux: a refused IN or OUT is a processor fault that the kernel delivers
// as SIGSEGV. The program catches it at its own two instructions only; any
// other SIGSEGV must still end the process, or reach the handler that was
// there first (AddressSanitizer's, in a sanitized build).
#include "direct/direct_bus.h"
#include "direct/port_access.h"
#include "polling/port_polling.h"
#include "port/error_texts.h"
#include "port/port_table.h"
#include "support/fake_view.h"
#include "support/refusal_check.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/io.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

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
        if (auto problem = refusalOf([] { writePortByte(kControlRegister, kModeWord); }, kControlRegister, &reason);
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

// In a death-test child: a refusal that does not come as the program's
// exception ends it with a word of why.
void expectRefusal(const std::function<void()>& access, PortAddress port)
{
    if (const auto problem = refusalOf(access, port); !problem.empty()) {
        std::fprintf(stderr, "not refused as expected: %s\n", problem.c_str());
        _exit(3);
    }
}

void expectRefusedRead()
{
    expectRefusal([] { readPortByte(kPorts[1].address); }, kPorts[1].address);
}

void leaveRoot()
{
    if (!support::dropRoot())
        std::abort();
}

// A refused access first, so that the program's handler is in place.
void faultAfterARefusal(const FaultCase& row)
{
    leaveRoot();
    if (row.earlierHandler)
        signal(SIGSEGV, earlierHandler);
    expectRefusedRead();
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

INSTANTIATE_TEST_SUITE_P(Faults, OtherFaults,
                         ::testing::Values(FaultCase{"strayPointer", strayPointer, false},
                                           FaultCase{"portInstructionElsewhere", portInstructionElsewhere, false},
                                           FaultCase{"sentSegv", sentSegv, false},
                                           FaultCase{"strayPointerReachesTheEarlierHandler", strayPointer, true},
                                           FaultCase{"portInstructionElsewhereReachesTheEarlierHandler",
                                                     portInstructionElsewhere, true},
                                           FaultCase{"sentSegvReachesTheEarlierHandler", sentSegv, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// How the program hands SIGSEGV on, and keeps catching its own refusals,
// whatever else the process does with the signal. Each scenario runs in a
// death-test child, which exits 0 if the scenario returns.

// A handler that asks the kernel to be reset once it has run: a second call
// could only come from someone calling it by hand.
void resettingHandler(int)
{
    static volatile sig_atomic_t calls = 0;
    calls = calls + 1;
    if (calls > 1) {
        constexpr char kAgain[] = "earlier handler called again\n";
        (void)!write(STDERR_FILENO, kAgain, sizeof kAgain - 1);
        _exit(43);
    }
    constexpr char kSeen[] = "earlier handler\n";
    (void)!write(STDERR_FILENO, kSeen, sizeof kSeen - 1);
}

// A disposition set before the program's catcher, which then comes in
// place with the first, refused, access.
void earlierDispositionThenARefusal(void (*handler)(int), int flags)
{
    leaveRoot();
    struct sigaction earlier {};
    earlier.sa_handler = handler;
    earlier.sa_flags = flags;
    sigemptyset(&earlier.sa_mask);
    sigaction(SIGSEGV, &earlier, nullptr);
    expectRefusedRead();
}

void earlierResettingHandlerRunsOnce()
{
    earlierDispositionThenARefusal(resettingHandler, SA_RESETHAND);
    strayPointer();
}

// SIG_IGN, however flagged, is no handler to call.
void earlierIgnoreWithSigInfoIgnoresASentSegv()
{
    earlierDispositionThenARefusal(SIG_IGN, SA_SIGINFO);
    sentSegv();
}

// As a mask inherited through execve() leaves it.
void segvBlockedBeforeTheFirstAccess()
{
    leaveRoot();
    sigset_t segv;
    sigemptyset(&segv);
    sigaddset(&segv, SIGSEGV);
    sigprocmask(SIG_BLOCK, &segv, nullptr);
    expectRefusedRead();
}

// Two refused readings of port B, with something done between them, as a
// library or plugin might.
void betweenTwoReadings(const std::function<void()>& meanwhile)
{
    leaveRoot();
    HardwareBus bus;
    PortPolling polling(bus);
    std::vector<std::string> log;
    support::FakeView view(log);
    view.index = 1;
    expectRefusal([&] { polling.gobtnClick(view); }, kControlRegister);
    meanwhile();
    expectRefusal([&] { polling.gobtnClick(view); }, kControlRegister);
}

void handlerInstalledAfterAReading()
{
    betweenTwoReadings([] { signal(SIGSEGV, earlierHandler); });
}

// A library's handler, installed between two readings, over the program's:
// it keeps the disposition it found, and goes on to it. A loop through
// the two ends after this many calls, with a word of why.
constexpr int kLoopingCalls = 100;
struct sigaction libraryFound;

void endIfLooping(const char* what)
{
    static volatile sig_atomic_t calls = 0;
    calls = calls + 1;
    if (calls == kLoopingCalls) {
        (void)!write(STDERR_FILENO, what, std::strlen(what));
        _exit(44);
    }
}

// As most libraries do: it calls the handler it found.
void forwardingHandler(int signal, siginfo_t* info, void* context)
{
    endIfLooping("the forwarding handler was called 100 times\n");
    if (libraryFound.sa_flags & SA_SIGINFO)
        libraryFound.sa_sigaction(signal, info, context);
    else
        sigaction(SIGSEGV, &libraryFound, nullptr);
}

// As crash reporters do: it puts back the disposition it found and returns,
// so that the fault, retried, reaches that one.
void restoringHandler(int, siginfo_t*, void*)
{
    endIfLooping("the restoring handler was called 100 times\n");
    sigaction(SIGSEGV, &libraryFound, nullptr);
}

void libraryHandlerBetweenTwoReadingsThenAStrayPointer(void (*handler)(int, siginfo_t*, void*))
{
    betweenTwoReadings([handler] {
        struct sigaction library {};
        library.sa_sigaction = handler;
        library.sa_flags = SA_SIGINFO;
        sigemptyset(&library.sa_mask);
        sigaction(SIGSEGV, &library, &libraryFound);
    });
    strayPointer();
}

void forwardingHandlerBetweenTwoReadings()
{
    libraryHandlerBetweenTwoReadingsThenAStrayPointer(forwardingHandler);
}

void restoringHandlerBetweenTwoReadings()
{
    libraryHandlerBetweenTwoReadingsThenAStrayPointer(restoringHandler);
}

bool wentOn(int status)
{
    return ::testing::ExitedWithCode(0)(status);
}

bool killedBySegv(int status)
{
    return ::testing::KilledBySignal(SIGSEGV)(status);
}

struct HandOverCase {
    const char* name;
    void (*scenario)();
    bool (*ending)(int status);
    const char* report;

    friend void PrintTo(const HandOverCase& row, std::ostream* out) { *out << row.name; }
};

class SignalHandOver : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(SignalHandOver, endsAsTheProcessAskedOrGoesOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto& row = GetParam();
    EXPECT_EXIT(
        {
            row.scenario();
            _exit(0);
        },
        row.ending, row.report);
}

INSTANTIATE_TEST_SUITE_P(
    Dispositions, SignalHandOver,
    ::testing::Values(HandOverCase{"earlierResettingHandlerRunsOnceThenTheFaultEndsTheProcess",
                                   earlierResettingHandlerRunsOnce, killedBySegv, "^earlier handler\n$"},
                      HandOverCase{"earlierIgnoreWithSigInfoIgnoresASentSegv", earlierIgnoreWithSigInfoIgnoresASentSegv,
                                   wentOn, ""},
                      HandOverCase{"segvBlockedBeforeTheFirstAccessStillGivesTheRefusal",
                                   segvBlockedBeforeTheFirstAccess, wentOn, ""},
                      HandOverCase{"handlerInstalledAfterAReadingStillGivesTheNextOneTheRefusal",
                                   handlerInstalledAfterAReading, wentOn, ""},
                      HandOverCase{"forwardingHandlerBetweenTwoReadingsStillLetsAFaultEndTheProcess",
                                   forwardingHandlerBetweenTwoReadings, endedByTheFault, kFaultReport},
                      HandOverCase{"restoringHandlerBetweenTwoReadingsStillLetsAFaultEndTheProcess",
                                   restoringHandlerBetweenTwoReadings, endedByTheFault, kFaultReport}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lecport
