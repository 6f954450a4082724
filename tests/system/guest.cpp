// SPDX-License-Identifier: MIT
//
// The guest half of the emulated-PC test. It runs as /init of an initramfs
// on a real (emulated) PC and drives the real core there: first a child that
// has dropped root tries one access, then one reading of each port through
// the real polling object and the real port instructions, stopped after a
// given number of passes. It reports on the serial console and powers off.
#include "polling/port_bus.h"
#include "polling/port_polling.h"
#include "polling/port_view.h"
#include "port/port_access.h"
#include "port/port_table.h"
#include "support/unprivileged.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

using namespace lecport;

// A view with no window: its event processing is where "stop" is pressed,
// after the wanted number of passes.
class HeadlessView final : public PortView {
public:
    HeadlessView(PortPolling& polling, int index, int passes)
        : polling_(polling)
        , index_(index)
        , passesWanted_(passes)
    {
    }

    int selectorIndex() const override { return index_; }
    void setSelectorEnabled(bool) override {}
    void setDecimalText(const DisplayText& text) override { decimal = text; }
    void setCharacterText(const DisplayText& text) override { character = text; }
    void setBinaryText(const DisplayText& text) override { binary = text; }
    void setHexText(const DisplayText& text) override { hex = text; }
    void setAddressText(const DisplayText&) override {}
    void showStopPosition() override {}
    void processWaitingEvents() override
    {
        if (++passes == passesWanted_)
            polling_.stopbtnClick();
    }

    int passes = 0;
    DisplayText decimal, character, binary, hex;

private:
    PortPolling& polling_;
    int index_;
    int passesWanted_;
};

std::string printable(const DisplayText& text)
{
    std::string shown;
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    return shown;
}

void attachConsole()
{
    mkdir("/dev", 0755);
    mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
    const int console = open("/dev/ttyS0", O_WRONLY | O_NOCTTY);
    if (console >= 0) {
        dup2(console, STDOUT_FILENO);
        dup2(console, STDERR_FILENO);
    }
}

// Before this process touches any port: a child inherits granted ports.
void tryUnprivilegedAccess()
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        if (!support::dropRoot()) {
            std::printf("unprivileged: could not drop root\n");
        } else {
            try {
                HardwareBus().read(kPorts[1].address);
                std::printf("unprivileged: access allowed\n");
            } catch (const PrivilegedInstruction& refusal) {
                std::printf("unprivileged: %s (%s)\n", refusal.what(), refusal.reason().c_str());
            }
        }
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status))
        std::printf("unprivileged child: exit %d\n", WEXITSTATUS(status));
    else
        std::printf("unprivileged child: signal %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : -1);
}

void readEachPort(int passes)
{
    HardwareBus bus;
    PortPolling polling(bus);
    for (int index = 0; index < static_cast<int>(kPorts.size()); ++index) {
        HeadlessView view(polling, index, passes);
        polling.gobtnClick(view);
        std::printf("reading %s: passes=%d decimal=%s character=%s binary=%s hex=%s\n",
                    std::string(kPorts[static_cast<std::size_t>(index)].name).c_str(), view.passes,
                    printable(view.decimal).c_str(), printable(view.character).c_str(),
                    printable(view.binary).c_str(), printable(view.hex).c_str());
    }
}

} // namespace

int main(int argc, char* argv[])
{
    attachConsole();
    const int passes = argc > 1 ? std::atoi(argv[1]) : 0;
    std::printf("lecport guest: %d passes a reading\n", passes);
    tryUnprivilegedAccess();
    try {
        readEachPort(passes);
        std::printf("lecport guest: done\n");
    } catch (const std::exception& error) {
        std::printf("lecport guest: failed: %s\n", error.what());
        if (const auto* refusal = dynamic_cast<const PrivilegedInstruction*>(&error))
            std::printf("lecport guest: %s\n", refusal->reason().c_str());
    }
    std::fflush(stdout);
    sync();
    reboot(RB_POWER_OFF);
    return 0;
}
