// SPDX-License-Identifier: MIT
//
// Windows: the application executes IN and OUT itself and asks the system
// for nothing. The NT family lets it do so only where a driver has opened
// the ports to the process; elsewhere the instruction faults with
// STATUS_PRIVILEGED_INSTRUCTION. A vectored exception handler, installed on
// the first access, recognises that fault at the primitives' own two
// instructions, resumes after the one that faulted and flags the fault; the
// primitive then throws. Any other fault is left to the system.
//
// The instructions carry labels so that the handler knows their addresses,
// and always take the port in DX so that each is exactly one byte long:
// that is why they are not the shared ones of x86_io.h.
#pragma once

#include "port_access.h"

#include <windows.h>

#include <string>

#if !defined(__GNUC__) || !(defined(__i386__) || defined(__x86_64__))
#error "Port access on Windows needs GCC's inline assembly (MinGW) on an x86 processor"
#endif

namespace lecport::sys {

extern "C" const unsigned char inInstruction[] asm("lecport_in_instruction");
extern "C" const unsigned char outInstruction[] asm("lecport_out_instruction");

constexpr DWORD64 kPortInstructionLength = 1;

inline thread_local bool portInstructionFaulted = false;

inline LONG CALLBACK onPortInstructionFault(EXCEPTION_POINTERS* fault)
{
    const EXCEPTION_RECORD& record = *fault->ExceptionRecord;
    if (record.ExceptionCode != EXCEPTION_PRIV_INSTRUCTION
        || (record.ExceptionAddress != inInstruction && record.ExceptionAddress != outInstruction))
        return EXCEPTION_CONTINUE_SEARCH;
    portInstructionFaulted = true;
#if defined(__x86_64__)
    fault->ContextRecord->Rip += kPortInstructionLength;
#else
    fault->ContextRecord->Eip += kPortInstructionLength;
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

inline void watchPortInstructions()
{
    static const PVOID handler = AddVectoredExceptionHandler(1, onPortInstructionFault);
    if (!handler)
        throw PrivilegedInstruction("AddVectoredExceptionHandler failed: the refusal of a port"
                                    " instruction could not be caught.");
}

// One copy each, never inlined or cloned: the labels must be unique. Not
// inline functions either: with Debian's mingw-w64, a label inside an
// inline function's COMDAT section was seen to resolve 4 bytes off.
[[gnu::noinline, gnu::noclone]] static PortValue executeIn(PortAddress port)
{
    PortValue value = 0;
    asm volatile(".globl lecport_in_instruction\n"
                 "lecport_in_instruction:\n\t"
                 "inb %%dx, %%al"
                 : "+a"(value)
                 : "d"(port)
                 : "memory");
    return value;
}

[[gnu::noinline, gnu::noclone]] static void executeOut(PortAddress port, PortValue value)
{
    asm volatile(".globl lecport_out_instruction\n"
                 "lecport_out_instruction:\n\t"
                 "outb %%al, %%dx"
                 :
                 : "a"(value), "d"(port)
                 : "memory");
}

inline void throwIfRefused(const char* instruction, PortAddress port)
{
    if (!portInstructionFaulted)
        return;
    portInstructionFaulted = false;
    throw PrivilegedInstruction(std::string(instruction) + " " + portName(port)
                                + ": STATUS_PRIVILEGED_INSTRUCTION. Windows lets an application use"
                                  " I/O ports only where a port driver grants them to the process.");
}

inline PortValue inputByte(PortAddress port)
{
    watchPortInstructions();
    const PortValue value = executeIn(port);
    throwIfRefused("IN from", port);
    return value;
}

inline void outputByte(PortAddress port, PortValue value)
{
    watchPortInstructions();
    executeOut(port, value);
    throwIfRefused("OUT to", port);
}

} // namespace lecport::sys
