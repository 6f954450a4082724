// SPDX-License-Identifier: MIT
//
// raw_broker.py, the tests' hostile MQTT broker, run for one test on a
// free loopback port and ended with it. POSIX only.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace lecport::support {

// Starts the script in a child process and waits in the constructor until it prints its port, so a
// constructed object has a port to connect to. The script gets the path of an events file in a
// fresh folder, and connections are counted from that file; the destructor ends the child and
// removes the folder.
class RawBroker {
public:
    RawBroker(const std::string& script, const std::string& mode)
    {
        char folder[] = "/tmp/lecport-raw-broker-XXXXXX";
        if (!mkdtemp(folder))
            throw std::runtime_error("no folder for the raw broker");
        events_ = std::filesystem::path(folder) / "events";
        int channel[2];
        if (pipe(channel) != 0)
            throw std::runtime_error("no pipe for the raw broker");
        child_ = fork();
        if (child_ == 0) {
            dup2(channel[1], STDOUT_FILENO);
            close(channel[0]);
            close(channel[1]);
            execlp("python3", "python3", script.c_str(), mode.c_str(), events_.c_str(), nullptr);
            // Reached only if python3 could not be run; _exit leaves without flushing the stdio
            // buffers copied from the test.
            _exit(127);
        }
        // With the parent's write end closed, a child that dies early gives end of file below
        // instead of an endless wait.
        close(channel[1]);
        FILE* said = fdopen(channel[0], "r");
        if (!said || std::fscanf(said, "%d", &port_) != 1)
            throw std::runtime_error("the raw broker did not start: is python3 there?");
        std::fclose(said);
    }
    ~RawBroker()
    {
        kill(child_, SIGKILL);
        // Reaps the child, so it is gone before its folder is removed.
        waitpid(child_, nullptr, 0);
        std::filesystem::remove_all(events_.parent_path());
    }
    RawBroker(const RawBroker&) = delete;
    RawBroker& operator=(const RawBroker&) = delete;

    int port() const { return port_; }
    // The connections it took so far.
    int connections() const
    {
        // One line counts as one connection; a file not yet created gives 0.
        std::ifstream events(events_);
        int count = 0;
        for (std::string line; std::getline(events, line);)
            ++count;
        return count;
    }

private:
    std::filesystem::path events_;
    pid_t child_ = -1;
    int port_ = 0;
};

} // namespace lecport::support
