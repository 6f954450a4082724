// SPDX-License-Identifier: MIT
//
// A child process that drops root first: as root on a kernel that grants
// I/O ports, the test would otherwise touch real hardware. The fork comes
// before any access, since children inherit the ports a process was granted.
#pragma once

#include "bound.h"
#include "unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace lecport::support::sys {

inline bool dropRoot()
{
    return geteuid() != 0 || (setgroups(0, nullptr) == 0 && setgid(kNobodyId) == 0 && setuid(kNobodyId) == 0);
}

inline Outcome runUnprivileged(const std::function<std::string()>& body)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {false, -1, std::string("pipe failed: ") + std::strerror(errno)};
    const pid_t child = fork();
    if (child == -1) {
        const int error = errno;
        close(channel[0]);
        close(channel[1]);
        return {false, -1, std::string("fork failed: ") + std::strerror(error)};
    }
    if (child == 0) {
        // Alarms are not inherited: a child that hangs must end by itself.
        alarm(kTestBoundSeconds);
        close(channel[0]);
        std::string report;
        if (!dropRoot())
            report = "could not drop privileges";
        else
            report = body();
        const auto written = write(channel[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 2);
    }
    close(channel[1]);
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    close(channel[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return {false, -1, std::string("waitpid failed: ") + std::strerror(errno)};
    return {WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1, report};
}

} // namespace lecport::support::sys
