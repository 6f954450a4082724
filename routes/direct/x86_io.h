// SPDX-License-Identifier: MIT
//
// The processor's byte-wide port instructions, for every system that runs
// on x86. Each system's access file decides only what happens when the
// processor refuses one.
//
// Each instruction sits at a labelled address and takes the port in DX, so
// that it is exactly one byte long. A system's fault handler recognises a
// refusal at these two addresses and nowhere else, sets ECX to 1 and resumes
// after the instruction: the primitive then reports the refusal instead of
// the program dying. ECX is 0 on the way in, so it marks the refusal
// without any shared state, whatever thread faulted.
//
// Include this from one source file only: the labels are global symbols.
#pragma once

#include "port/port_types.h"

#if defined(__i386__) || defined(__x86_64__)
#define LECPORT_HAS_PORT_INSTRUCTIONS 1

namespace lecport::x86 {

extern "C" const unsigned char inInstruction[] asm("lecport_in_instruction");
extern "C" const unsigned char outInstruction[] asm("lecport_out_instruction");

inline constexpr unsigned kPortInstructionLength = 1;
inline constexpr unsigned kRefusedMark = 1;

inline bool isPortInstruction(const void* address)
{
    return address == inInstruction || address == outInstruction;
}

struct PortInput {
    PortValue value;
    bool refused;
};

// One copy each, never inlined or cloned: the labels must be unique. Not
// inline functions either: with Debian's mingw-w64, a label inside an
// inline function's COMDAT section was seen to resolve 4 bytes off.
[[gnu::noinline, gnu::noclone]] static PortInput executeIn(PortAddress port)
{
    PortValue value = 0;
    unsigned refused = 0;
    asm volatile(".globl lecport_in_instruction\n"
                 "lecport_in_instruction:\n\t"
                 "inb %%dx, %%al"
                 : "+a"(value), "+c"(refused)
                 : "d"(port)
                 : "memory");
    return {value, refused == kRefusedMark};
}

// True when the processor refused the instruction.
[[gnu::noinline, gnu::noclone]] static bool executeOut(PortAddress port, PortValue value)
{
    unsigned refused = 0;
    asm volatile(".globl lecport_out_instruction\n"
                 "lecport_out_instruction:\n\t"
                 "outb %%al, %%dx"
                 : "+c"(refused)
                 : "a"(value), "d"(port)
                 : "memory");
    return refused == kRefusedMark;
}

} // namespace lecport::x86

#else
#define LECPORT_HAS_PORT_INSTRUCTIONS 0
#endif
