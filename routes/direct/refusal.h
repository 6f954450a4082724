// SPDX-License-Identifier: MIT
#pragma once

#include "port/port_types.h"

#include <string>
#include <string_view>

namespace lecport {

// The details of a refused port access, as the error box shows them: what
// the system answered, why, and what to do about it. In French, like the
// rest of the window. The system files only gather the facts.

// Why Linux refused to open a port.
enum class RefusalCause {
    MissingCapability, // EPERM: the process lacks CAP_SYS_RAWIO
    KernelLockdown, // EPERM from a locked-down kernel, which refuses everyone
    NoPortPermissions, // ENOSYS: a kernel built without CONFIG_X86_IOPL_IOPERM
    Unexplained,
};

// From ioperm()'s errno and the kernel's lockdown setting, as
// /sys/kernel/security/lockdown shows it ("none [integrity] confidentiality",
// the active one in brackets; empty where the file cannot be read).
RefusalCause iopermRefusalCause(int error, std::string_view lockdown);

std::string iopermRefusal(PortAddress port, int error, std::string_view lockdown);

// ioperm() granted the port, yet the instruction was refused again.
std::string refusalDespiteGrant(PortAddress port);

// Windows: the instruction raised STATUS_PRIVILEGED_INSTRUCTION.
std::string windowsRefusal(bool output, PortAddress port);

// A processor without port instructions.
std::string noPortInstructions(PortAddress port);

} // namespace lecport
