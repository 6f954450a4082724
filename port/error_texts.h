// SPDX-License-Identifier: MIT
//
// What the system's error codes are called, and what they mean in French:
// one table for every message of the program.
#pragma once

#include <string>

namespace lecport {

// "EPERM", "ENOSPC", or "errno 1234" for a code without a name here.
std::string errorName(int error);

// Why, in French, with the code's name: "le disque est plein (ENOSPC)".
// A code without a French text here gives the system's own.
std::string errorCause(int error);

} // namespace lecport
