// SPDX-License-Identifier: MIT
//
// Windows: a timer of the process's default timer queue, whose callback
// ends the process. There is no fork, so no child to bound.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lecport::support::sys {

inline HANDLE boundTimer = nullptr;
inline std::string boundText;
inline int boundStatus = 0;

inline VOID CALLBACK onBound(PVOID, BOOLEAN)
{
    std::fputs(boundText.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(boundStatus);
}

inline void armBound(const std::string& message, unsigned seconds, int status)
{
    boundText = message;
    boundStatus = status;
    CreateTimerQueueTimer(&boundTimer, nullptr, onBound, nullptr, seconds * 1000, 0, WT_EXECUTEONLYONCE);
}

inline void disarmBound()
{
    if (boundTimer)
        DeleteTimerQueueTimer(nullptr, boundTimer, INVALID_HANDLE_VALUE);
    boundTimer = nullptr;
}

} // namespace lecport::support::sys
