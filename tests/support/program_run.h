// SPDX-License-Identifier: MIT
//
// Runs a program as a test needs it, with an exact argument vector (argv[0]
// included) and environment, and collects what it writes. POSIX only.
#pragma once

#include "bound.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lecport::support {

struct ProgramRun {
    int status = -1; // as waitpid() reports it
    std::string output; // standard output and error, interleaved

    bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// beforeExec runs in the child, just before execve(): to leave root, say.
// It returns false when the child must not go on.
inline ProgramRun runProgram(const std::string& path, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment, const std::function<bool()>& beforeExec = {})
{
    ProgramRun run;
    int channel[2];
    if (pipe(channel) != 0)
        return run;
    const pid_t child = fork();
    if (child == -1) {
        close(channel[0]);
        close(channel[1]);
        return run;
    }
    if (child == 0) {
        // Kept through execve(): a program that hangs is ended by SIGALRM.
        alarm(kTestBoundSeconds);
        dup2(channel[1], STDOUT_FILENO);
        dup2(channel[1], STDERR_FILENO);
        close(channel[0]);
        close(channel[1]);
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& variable : environment)
            envp.push_back(const_cast<char*>(variable.c_str()));
        envp.push_back(nullptr);
        if (beforeExec && !beforeExec())
            _exit(126);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(channel[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<std::size_t>(n));
    close(channel[0]);
    waitpid(child, &run.status, 0);
    return run;
}

// A folder of its own under /tmp that every user may enter and read,
// removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lecport-test-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
        std::filesystem::permissions(path_,
                                     std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                         | std::filesystem::perms::group_exec | std::filesystem::perms::others_read
                                         | std::filesystem::perms::others_exec);
    }
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace lecport::support
