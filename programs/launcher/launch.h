// SPDX-License-Identifier: MIT
//
// The launcher's one job, in the order main() takes it: open the program's
// ports to this process, give up every capability for good, then become the
// window program, or the watch. The kernel keeps the ports across
// execve(), so that program holds exactly those and no capability at all:
// nothing that loads the window toolkit (and whatever plugins it is told
// to load), or the C library's modules, ever holds CAP_SYS_RAWIO. This file carries that capability, and it links
// nothing but the C++ standard library.
#pragma once

#include <stdexcept>
#include <string>

namespace lecport::launcher {

// Why the launcher stopped, for its user; nothing was executed.
class LaunchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kWindowProgramName = "lecport-window";
inline constexpr const char* kWatchProgramName = "lecport-watch";

// The program to become: the watch where an argument asks for it
// (--watch, or --options FILE), the window program otherwise.
const char* programFor(char* argv[]);

// Asks the kernel for each of the program's ports (port/port_table.h), one
// at a time, and nothing else: never port A, never iopl(). The keyboard
// controller's only where the settings file says to read "Clavier"
// directly: they give its commands too, the reset line's among them. A
// refusal is left to the window program, whose first reading reports it
// with the kernel's reason.
void grantProgramPorts();

// Whether the settings file, and never the caller, says to read "Clavier"
// with the processor's instructions: a refused setting does not.
bool settingsReadKeyboardDirectly(const std::string& settingsFile);

// Clears the effective, permitted, inheritable and ambient capability sets
// and sets no_new_privs, then reads them back: throws if anything remains.
void dropCapabilities();

// The program of that name in this executable's own folder, as the kernel
// records this executable (symbolic links resolved); never from PATH, the
// environment or the arguments.
std::string programPath(const char* name);

// Replaces this process by the program, passing argv's arguments on.
[[noreturn]] void executeProgram(const std::string& program, char* argv[]);

} // namespace lecport::launcher
