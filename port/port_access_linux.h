// SPDX-License-Identifier: MIT
//
// Linux: a process may execute IN and OUT only on ports the kernel has
// opened to it with ioperm(), which takes CAP_SYS_RAWIO, a kernel built with
// I/O port permissions and no lockdown. The right is asked for the one port
// being accessed, on its first access, and held by the thread that asked.
// iopl() is never used: it would open every port at once.
#pragma once

#include "port_access.h"
#include "x86_io.h"

#include <bitset>
#include <cerrno>
#include <string>
#include <system_error>

#if LECPORT_HAS_PORT_INSTRUCTIONS
#include <sys/io.h>
#endif

namespace lecport::sys {

#if LECPORT_HAS_PORT_INSTRUCTIONS

inline std::string refusalAdvice(int error)
{
    switch (error) {
    case EPERM:
        return "The program needs CAP_SYS_RAWIO (sudo setcap cap_sys_rawio+ep on its binary);"
               " a kernel locked down under Secure Boot refuses even then.";
    case ENOSYS:
        return "This kernel is built without I/O port permissions"
               " (CONFIG_X86_IOPL_IOPERM); no user can read ports on it.";
    default:
        return "The kernel does not let this program access I/O ports.";
    }
}

inline void requirePortRight(PortAddress port)
{
    // The kernel keeps I/O permissions per thread, so this is remembered per
    // thread too: a port opened by one thread would fault in another.
    thread_local std::bitset<0x10000> granted;
    if (granted.test(port))
        return;
    if (ioperm(port, 1, 1) != 0) {
        const int error = errno;
        throw PrivilegedInstruction("ioperm(" + portName(port) + "): "
                                    + std::generic_category().message(error) + ". "
                                    + refusalAdvice(error));
    }
    granted.set(port);
}

inline PortValue inputByte(PortAddress port)
{
    requirePortRight(port);
    return x86::inb(port);
}

inline void outputByte(PortAddress port, PortValue value)
{
    requirePortRight(port);
    x86::outb(port, value);
}

#else

[[noreturn]] inline void refuseWithoutPortInstructions(PortAddress port)
{
    throw PrivilegedInstruction("Port " + portName(port)
                                + ": this processor has no I/O port instructions.");
}

inline PortValue inputByte(PortAddress port) { refuseWithoutPortInstructions(port); }

inline void outputByte(PortAddress port, PortValue) { refuseWithoutPortInstructions(port); }

#endif

} // namespace lecport::sys
