// SPDX-License-Identifier: MIT
//
// Windows: the application executes IN and OUT itself and asks the system
// for nothing. The NT family lets it do so only where a driver has opened
// the ports to the process; elsewhere the instruction faults with
// STATUS_PRIVILEGED_INSTRUCTION. A vectored exception handler, installed on
// the first access, recognises that fault at the program's own two
// instructions (see x86_io.h), marks it and resumes after the instruction;
// the primitive then throws. Any other fault is left to the system.
#pragma once

#include "port_access.h"
#include "refusal.h"
#include "x86_io.h"

#include <windows.h>

#if !defined(__GNUC__) || !LECPORT_HAS_PORT_INSTRUCTIONS
#error "Port access on Windows needs GCC's inline assembly (MinGW) on an x86 processor"
#endif

namespace lecport::sys {

inline LONG CALLBACK onPortInstructionFault(EXCEPTION_POINTERS* fault)
{
    const EXCEPTION_RECORD& record = *fault->ExceptionRecord;
    if (record.ExceptionCode != EXCEPTION_PRIV_INSTRUCTION || !x86::isPortInstruction(record.ExceptionAddress))
        return EXCEPTION_CONTINUE_SEARCH;
    CONTEXT& registers = *fault->ContextRecord;
#if defined(__x86_64__)
    registers.Rcx = x86::kRefusedMark;
    registers.Rip += x86::kPortInstructionLength;
#else
    registers.Ecx = x86::kRefusedMark;
    registers.Eip += x86::kPortInstructionLength;
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

inline void guardPortInstructions()
{
    static const PVOID handler = AddVectoredExceptionHandler(1, onPortInstructionFault);
    if (!handler)
        throw PrivilegedInstruction("AddVectoredExceptionHandler a échoué : le refus d'une"
                                    " instruction d'entrée-sortie ne pourrait pas être rattrapé.");
}

inline PortValue inputByte(PortAddress port)
{
    guardPortInstructions();
    const auto input = x86::executeIn(port);
    if (input.refused)
        throw PrivilegedInstruction(windowsRefusal(false, port));
    return input.value;
}

inline void outputByte(PortAddress port, PortValue value)
{
    guardPortInstructions();
    if (x86::executeOut(port, value))
        throw PrivilegedInstruction(windowsRefusal(true, port));
}

} // namespace lecport::sys
