// SPDX-License-Identifier: MIT
//
// The processor's byte-wide port instructions, for every system that runs
// on x86. Kept in one place so that each system's access file only decides
// whether it may execute them.
#pragma once

#include "port_types.h"

#if defined(__i386__) || defined(__x86_64__)
#define LECPORT_HAS_PORT_INSTRUCTIONS 1

namespace lecport::x86 {

inline PortValue inb(PortAddress port)
{
    PortValue value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

inline void outb(PortAddress port, PortValue value)
{
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

} // namespace lecport::x86

#else
#define LECPORT_HAS_PORT_INSTRUCTIONS 0
#endif
