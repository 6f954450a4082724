// SPDX-License-Identifier: MIT
//
// Linux: a process may execute IN and OUT only on ports the kernel has
// opened to it with ioperm(). The launcher asks for the program's ports
// before the window program starts, and the kernel keeps them across
// execve(): then every access is just the instruction. Where they are not
// held (the window program started by root, or by hand), the processor
// refuses the instruction with a general protection fault, which the kernel
// delivers as SIGSEGV with si_code SI_KERNEL. A handler catches that fault
// at the program's own two instructions only (see x86_io.h); the access
// then asks ioperm() for that one port and tries once more, or throws
// PrivilegedInstruction with the kernel's answer. For every other SIGSEGV
// the disposition that was there before is put back, and the kernel applies
// it as if the catcher had never been there, so that real crashes and the
// sanitizers still report. iopl() is never used: it would open every port.
#pragma once

#include "port_access.h"
#include "refusal.h"
#include "x86_io.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#if LECPORT_HAS_PORT_INSTRUCTIONS
#include <pthread.h>
#include <signal.h>
#include <sys/io.h>
#include <ucontext.h>
#endif

namespace lecport::sys {

#if LECPORT_HAS_PORT_INSTRUCTIONS

#if defined(__x86_64__)
constexpr int kInstructionPointer = REG_RIP;
constexpr int kRefusalRegister = REG_RCX;
#else
constexpr int kInstructionPointer = REG_EIP;
constexpr int kRefusalRegister = REG_ECX;
#endif

// The dispositions a fault not ours is handed over to: the one ours
// replaced last, and the one found before ours was ever put in place. Both
// written with SIGSEGV blocked, so that the handler never sees them half
// written.
inline struct sigaction previousSegvAction;
inline struct sigaction firstSegvAction;
inline bool firstSegvActionKept = false;
// Faults not ours that reached the handler since the guard was last put in
// place. The one ours replaced may be a handler that goes back to ours (it
// calls the handler it found, or puts it back and returns): a second one
// is then handed to the disposition found first, which was there before
// ours and so cannot lead back to it, and a third to the default.
inline volatile sig_atomic_t faultsHandedOver = 0;

// Async-signal-safe: it reads and writes the interrupted registers, and
// calls nothing but sigaction() and raise().
inline void onSegv(int, siginfo_t* info, void* context)
{
    auto& registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    // The interrupted instruction's address, as the kernel saved it: a
    // pointer that only ever is one.
    const auto* at = reinterpret_cast<const void*>(registers[kInstructionPointer]); // NOLINT(performance-no-int-to-ptr)
    if (info->si_code == SI_KERNEL && x86::isPortInstruction(at)) {
        registers[kRefusalRegister] = x86::kRefusedMark;
        registers[kInstructionPointer] += x86::kPortInstructionLength;
        return;
    }
    // Not ours: another disposition takes over, and the kernel applies it
    // with its own flags and mask. A fault happens again as the instruction
    // is retried; a sent signal is sent again, and arrives once this handler
    // has returned. The next reading puts the guard back.
    const sig_atomic_t handedOver = faultsHandedOver;
    faultsHandedOver = handedOver + 1;
    if (handedOver == 0) {
        sigaction(SIGSEGV, &previousSegvAction, nullptr);
    } else if (handedOver == 1) {
        sigaction(SIGSEGV, &firstSegvAction, nullptr);
    } else {
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigaction(SIGSEGV, &byDefault, nullptr);
    }
    const bool sent = info->si_code <= 0; // by kill() or the like, not a fault
    if (sent)
        raise(SIGSEGV);
}

inline bool guardInPlace(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == onSegv;
}

inline void guardPortInstructions()
{
    sigset_t segv;
    sigemptyset(&segv);
    sigaddset(&segv, SIGSEGV);
    pthread_sigmask(SIG_BLOCK, &segv, nullptr);
    struct sigaction current {};
    bool guarded = sigaction(SIGSEGV, nullptr, &current) == 0;
    if (guarded && !guardInPlace(current)) {
        previousSegvAction = current;
        if (!firstSegvActionKept) {
            firstSegvAction = current;
            firstSegvActionKept = true;
        }
        faultsHandedOver = 0;
        struct sigaction ours {};
        ours.sa_sigaction = onSegv;
        // SA_ONSTACK: a stack overflow passed on must still find the
        // alternate stack its real handler (ASan's, say) relies on.
        ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&ours.sa_mask);
        guarded = sigaction(SIGSEGV, &ours, nullptr) == 0;
    }
    // Unblocked whatever the mask inherited through execve() said: the
    // kernel kills a process whose fault signal is blocked.
    pthread_sigmask(SIG_UNBLOCK, &segv, nullptr);
    if (!guarded)
        throw PrivilegedInstruction("sigaction(SIGSEGV) a échoué : le refus d'une instruction"
                                    " d'entrée-sortie ne pourrait pas être rattrapé.");
}

// Once for the first access; after that, each reading checks as it starts,
// so that a pass makes no system call where the rights are held.
inline void guardOnce()
{
    static bool guarded = false;
    if (!guarded) {
        guardPortInstructions();
        guarded = true;
    }
}

inline std::string lockdownSetting()
{
    std::ifstream file("/sys/kernel/security/lockdown");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Asks for the one port; the right is the calling thread's, and children
// inherit it.
inline void requestPortRight(PortAddress port)
{
    if (ioperm(port, 1, 1) != 0) {
        const int error = errno;
        throw PrivilegedInstruction(iopermRefusal(port, error, error == EPERM ? lockdownSetting() : std::string()));
    }
}

inline PortValue inputByte(PortAddress port)
{
    guardOnce();
    if (const auto input = x86::executeIn(port); !input.refused)
        return input.value;
    requestPortRight(port);
    const auto retried = x86::executeIn(port);
    if (retried.refused)
        throw PrivilegedInstruction(refusalDespiteGrant(port));
    return retried.value;
}

inline void outputByte(PortAddress port, PortValue value)
{
    guardOnce();
    if (!x86::executeOut(port, value))
        return;
    requestPortRight(port);
    if (x86::executeOut(port, value))
        throw PrivilegedInstruction(refusalDespiteGrant(port));
}

#else

inline void guardPortInstructions() {}

[[noreturn]] inline void refuseWithoutPortInstructions(PortAddress port)
{
    throw PrivilegedInstruction(noPortInstructions(port));
}

inline PortValue inputByte(PortAddress port)
{
    refuseWithoutPortInstructions(port);
}

inline void outputByte(PortAddress port, PortValue)
{
    refuseWithoutPortInstructions(port);
}

#endif

} // namespace lecport::sys
