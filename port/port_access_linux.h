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
// PrivilegedInstruction with the kernel's answer. Every other fault goes to
// the handler that was there before, so that real crashes and the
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

// The disposition found when ours was installed; written once, before the
// handler can run.
inline struct sigaction previousSegvAction;

// Async-signal-safe: it reads and writes the interrupted registers, and
// calls nothing but sigaction(), raise() and the previous handler.
inline void passOnFault(int signal, siginfo_t* info, void* context)
{
    const struct sigaction& previous = previousSegvAction;
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    const bool sent = info->si_code <= 0; // by kill() or the like, not a fault
    if (sent && previous.sa_handler == SIG_IGN)
        return;
    // The default action: a fault happens again as the instruction is
    // retried, a sent signal is raised again; either ends the process.
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGSEGV, &fallback, nullptr);
    if (sent)
        raise(SIGSEGV);
}

inline void onSegv(int signal, siginfo_t* info, void* context)
{
    auto& registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    const auto* at = reinterpret_cast<const void*>(registers[kInstructionPointer]);
    if (info->si_code == SI_KERNEL && x86::isPortInstruction(at)) {
        registers[kRefusalRegister] = x86::kRefusedMark;
        registers[kInstructionPointer] += x86::kPortInstructionLength;
        return;
    }
    passOnFault(signal, info, context);
}

inline void watchPortInstructions()
{
    static const bool watching = [] {
        struct sigaction ours{};
        ours.sa_sigaction = onSegv;
        // SA_ONSTACK: a stack overflow passed on must still find the
        // alternate stack its real handler (ASan's, say) relies on.
        ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&ours.sa_mask);
        return sigaction(SIGSEGV, &ours, &previousSegvAction) == 0;
    }();
    if (!watching)
        throw PrivilegedInstruction("sigaction(SIGSEGV) a échoué : le refus d'une instruction"
                                    " d'entrée-sortie ne pourrait pas être rattrapé.");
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
        throw PrivilegedInstruction(
            iopermRefusal(port, error, error == EPERM ? lockdownSetting() : std::string()));
    }
}

inline PortValue inputByte(PortAddress port)
{
    watchPortInstructions();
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
    watchPortInstructions();
    if (!x86::executeOut(port, value))
        return;
    requestPortRight(port);
    if (x86::executeOut(port, value))
        throw PrivilegedInstruction(refusalDespiteGrant(port));
}

#else

[[noreturn]] inline void refuseWithoutPortInstructions(PortAddress port)
{
    throw PrivilegedInstruction(noPortInstructions(port));
}

inline PortValue inputByte(PortAddress port) { refuseWithoutPortInstructions(port); }

inline void outputByte(PortAddress port, PortValue) { refuseWithoutPortInstructions(port); }

#endif

} // namespace lecport::sys
