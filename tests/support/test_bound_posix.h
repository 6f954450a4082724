// SPDX-License-Identifier: MIT
//
// POSIX: an alarm. A death test's child runs the test again, and so arms
// its own; a child that a test forks arms one itself (kTestBoundSeconds),
// and keeps this handler, or dies of SIGALRM once it has executed another
// program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace lecport::support::sys {

// Written before the alarm is armed: the handler only reads them.
inline char boundText[512];
inline std::size_t boundLength = 0;
inline int boundStatus = 0;
// The standard error as the first test found it: a death test's parent
// sends its own elsewhere while the child runs.
inline int boundOutput = -1;

inline void onBound(int)
{
    (void)!write(boundOutput, boundText, boundLength);
    _exit(boundStatus);
}

inline void armBound(const std::string& message, unsigned seconds, int status)
{
    if (boundOutput < 0)
        boundOutput = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    boundLength = std::min(message.size(), sizeof boundText);
    std::memcpy(boundText, message.data(), boundLength);
    boundStatus = status;
    struct sigaction action {};
    action.sa_handler = onBound;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    alarm(seconds);
}

inline void disarmBound()
{
    alarm(0);
}

} // namespace lecport::support::sys
