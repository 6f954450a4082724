// SPDX-License-Identifier: MIT
//
// The bus the programs read through, the window and the watch alike: how
// it is chosen differs between systems, one header each.
#pragma once

#if defined(__linux__)
#include "program_bus_linux.h"
#elif defined(_WIN32)
#include "program_bus_windows.h"
#else
#error "No program bus for this system: add a program_bus_<system>.h beside program_bus_linux.h"
#endif
