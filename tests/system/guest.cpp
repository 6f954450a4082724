// SPDX-License-Identifier: MIT
//
// The guest half of the emulated-PC test. It runs on a real (emulated) PC,
// in two roles chosen by the name it was started under:
//
//   /init, as root: a child that has dropped root is refused; a child that
//   stays root reads "Port B" through the program's own port access, which
//   asks for the ports it touches, and then only those answer a raw IN.
//   Then the launcher gets its capability as the package gives it, and two
//   users start it: alice, a member of the group, twice, the second time
//   with the settings file reading "Clavier" directly, and bob, who is
//   not.
//   Booted with "comedi" (on a locked-down kernel), /init instead attaches
//   the 8255 to Comedi and has carol, a member of the device's group only,
//   read it through the real Comedi bus and comedilib; bob is refused.
//
//   lecport-window, started by the launcher in the window program's place:
//   it shows what it holds, reads each port through the real polling
//   object ("Clavier" only where the launcher opened it), and tries the
//   ports the launcher did not open.
//
// Everything is reported on the serial console; /init then powers off.
#include "comedi/comedi_bus.h"
#include "comedi/comedilib.h"
#include "direct/direct_bus.h"
#include "direct/port_access.h"
#include "direct/refusal.h"
#include "guest_comedi.h"
#include "guest_session.h"
#include "names/setting_names.h"
#include "polling/port_polling.h"
#include "polling/port_view.h"
#include "port/error_texts.h"
#include "port/port_table.h"
#include "support/refusal_check.h"
#include "support/unprivileged.h"

#include <comedilib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/io.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace lecport;

using guest::inChild;

constexpr const char* kLauncher = "/opt/lecport/lecport";
// What the window program is told of the settings file alice starts it
// with: whether the launcher opened the keyboard controller.
constexpr const char* kKeyboardDirect = "keyboard-direct";
constexpr const char* kKeyboardThroughTheInputLayer = "keyboard-input";
// Passes of the reading that follows another program's outputs.
constexpr int kPassesAfterOutputs = 3;

// A view with no window: its event processing is where "stop" is pressed,
// after the wanted number of passes.
class HeadlessView final : public PortView {
public:
    HeadlessView(PortPolling& polling, int index, int passes)
        : polling_(polling)
        , index_(index)
        , passesWanted_(passes)
    {}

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

// One reading through the real polling object and the real port access,
// or the bus given.
void readPort(const char* who, int index, int passes, PortBus& bus)
{
    PortPolling polling(bus);
    HeadlessView view(polling, index, passes);
    try {
        polling.gobtnClick(view);
        std::printf("%s reading %s: passes=%d decimal=%s character=%s binary=%s hex=%s\n", who,
                    std::string(kPorts[static_cast<std::size_t>(index)].name).c_str(), view.passes,
                    printable(view.decimal).c_str(), printable(view.character).c_str(), printable(view.binary).c_str(),
                    printable(view.hex).c_str());
    } catch (const PortAccessError& failure) {
        std::printf("%s reading %s: %s (%s)\n", who, std::string(kPorts[static_cast<std::size_t>(index)].name).c_str(),
                    failure.what(), failure.reason().c_str());
    }
}

void readPort(const char* who, int index, int passes)
{
    HardwareBus bus;
    readPort(who, index, passes, bus);
}

// Before this process touches any port: a child inherits granted ports.
void unprivilegedIsRefused()
{
    inChild("unprivileged child", [] {
        if (!support::dropRoot()) {
            std::printf("unprivileged: could not drop root\n");
            return;
        }
        try {
            HardwareBus().read(kPorts[1].address);
            std::printf("unprivileged: access allowed\n");
        } catch (const PrivilegedInstruction& refusal) {
            std::printf("unprivileged: %s (%s)\n", refusal.what(), refusal.reason().c_str());
        }
    });
}

// A raw IN, not the program's access functions, in a child that dies of a
// refusal as any program would: only ports this process was given answer.
void rawIn(const std::string& who, PortAddress port)
{
    const std::string what = who + "raw IN " + portName(port);
    inChild(what, [&what, port] {
        signal(SIGSEGV, SIG_DFL);
        PortValue value;
        asm volatile("inb %%dx, %%al" : "=a"(value) : "d"(port) : "memory");
        std::printf("%s: 0x%02X\n", what.c_str(), value);
    });
}

// Root without the launcher: the program asks for each port as it first
// touches it, and for that port alone.
void rootAsksForThePortsItTouches(int passes)
{
    inChild("root child", [passes] {
        readPort("root", 1, passes);
        for (PortAddress port = 0x0240; port <= 0x0244; ++port)
            rawIn("", port);
    });
}

// Grants the launcher exactly as the package's postinst does, through the
// same shell function, run by busybox.
void grantTheLauncher()
{
    guest::writeAccounts();
    inChild("grant", [] {
        execl("/bin/busybox", "sh", "-c",
              ". /opt/lecport/port-access.sh && restrict_launcher /opt/lecport/lecport lecport"
              " && grant_port_access /opt/lecport/lecport"
              " && ls -ln /opt/lecport/lecport && getcap /opt/lecport/lecport",
              static_cast<char*>(nullptr));
        std::printf("grant: execl: %s\n", errorName(errno).c_str());
    });
}

// As the user would: their own ids and groups, then the launcher, which
// passes the arguments on to the program it starts.
void startLauncherAs(const guest::User& user, const char* keyboard, int passes)
{
    inChild(user.name, [&user, keyboard, passes] {
        if (!guest::becomeUser(user)) {
            std::printf("%s: could not become the user\n", user.name);
            return;
        }
        const std::string count = std::to_string(passes);
        execl(kLauncher, "lecport", keyboard, count.c_str(), static_cast<char*>(nullptr));
        std::printf("%s: execl(%s): %s\n", user.name, kLauncher, errorName(errno).c_str());
    });
}

// Port B and Port C in one watch, started through the launcher as alice
// starts it: its CSV rows and its summary on the console.
void watchBothPortsAs(const guest::User& user)
{
    inChild(std::string(user.name) + "'s watch", [&user] {
        if (!guest::becomeUser(user)) {
            std::printf("%s: could not become the user\n", user.name);
            return;
        }
        execl(kLauncher, "lecport", "--watch", "Port B", "--watch", "Port C", "--format", "csv", "--duration", "0.3",
              static_cast<char*>(nullptr));
        std::printf("%s: execl(%s): %s\n", user.name, kLauncher, errorName(errno).c_str());
    });
}

// The settings file the launcher was built to read, as an administrator
// who reads "Clavier" directly has it: the launcher then opens the keyboard
// controller too.
void readTheKeyboardDirectly()
{
    const std::filesystem::path file(kSettingsFile);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "clavier = direct\n";
    std::printf("the settings file: clavier = direct\n");
}

void attachConsole()
{
    mkdir("/dev", 0755);
    mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
    mkdir("/proc", 0555);
    mount("proc", "/proc", "proc", 0, nullptr);
    mkdir("/sys", 0555);
    mount("sysfs", "/sys", "sysfs", 0, nullptr);
    const int console = open("/dev/ttyS0", O_WRONLY | O_NOCTTY);
    if (console >= 0) {
        dup2(console, STDOUT_FILENO);
        dup2(console, STDERR_FILENO);
    }
}

int runAsInit(int passes)
{
    attachConsole();
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    std::printf("lecport guest: %d passes a reading\n", passes);
    unprivilegedIsRefused();
    rootAsksForThePortsItTouches(passes);
    grantTheLauncher();
    startLauncherAs(guest::kAlice, kKeyboardThroughTheInputLayer, passes);
    watchBothPortsAs(guest::kAlice);
    readTheKeyboardDirectly();
    startLauncherAs(guest::kAlice, kKeyboardDirect, passes);
    startLauncherAs(guest::kBob, kKeyboardDirect, passes);
    std::printf("lecport guest: done\n");
    std::fflush(stdout);
    sync();
    reboot(RB_POWER_OFF);
    return 0;
}

// Each port in turn, through the 8255's Comedi device where it is on the
// card, as the user: the real Comedi bus, over the real comedilib.
void readThroughComediAs(const guest::User& user, std::vector<int> indexes, int passes)
{
    inChild(user.name, [&user, &indexes, passes] {
        if (!guest::becomeUser(user)) {
            std::printf("%s: could not become the user\n", user.name);
            return;
        }
        HardwareBus direct;
        comedi::Comedilib comedilib;
        comedi::ComediBus bus(direct, comedilib, {guest::kComediDevice, std::nullopt, "le test"});
        const std::string who = std::string(user.name) + " comedi";
        for (const int index : indexes)
            readPort(who.c_str(), index, passes, bus);
    });
}

// As another program might: port C's upper half made outputs through the
// driver, which writes the mode word that makes (0x93). Then, once carol
// has read port B, what the driver says of those lines.
constexpr unsigned kPortCUpperHalf = 20;

void setPortCUpperHalfAsOutputs()
{
    comedi_t* device = comedi_open(guest::kComediDevice);
    if (!device || comedi_dio_config(device, 0, kPortCUpperHalf, COMEDI_OUTPUT) < 0)
        std::printf("another program: %s\n", comedi_strerror(comedi_errno()));
    else
        std::printf("another program: port C's upper half made outputs\n");
    if (device)
        comedi_close(device);
}

void showPortCUpperHalf()
{
    comedi_t* device = comedi_open(guest::kComediDevice);
    unsigned direction = 0;
    if (!device || comedi_dio_get_config(device, 0, kPortCUpperHalf, &direction) < 0)
        std::printf("port C's upper half: %s\n", comedi_strerror(comedi_errno()));
    else
        std::printf("port C's upper half: %s\n", direction == COMEDI_INPUT ? "inputs" : "outputs");
    if (device)
        comedi_close(device);
}

// A kernel locked down: root's ioperm() is refused, and the 8255 is read
// through Comedi by a user who holds no right but the device's group.
int runComediAsInit(int passes)
{
    attachConsole();
    std::printf("lecport guest: comedi, %d passes a reading\n", passes);
    guest::mountSecurityfs();
    std::printf("lockdown: %s\n", guest::lockdownSetting().c_str());
    if (ioperm(kPorts[1].address, 1, 1) != 0)
        std::printf("root ioperm(%s): %s\n", portName(kPorts[1].address).c_str(), errorName(errno).c_str());
    guest::writeAccounts();
    guest::attachTheCard(portName(kPpiBase).c_str());
    readThroughComediAs(guest::kCarol, {1, 2, 0}, passes);
    readThroughComediAs(guest::kBob, {1}, passes);
    setPortCUpperHalfAsOutputs();
    readThroughComediAs(guest::kCarol, {1}, kPassesAfterOutputs);
    showPortCUpperHalf();
    std::printf("lecport guest: done\n");
    std::fflush(stdout);
    sync();
    reboot(RB_POWER_OFF);
    return 0;
}

// The lines of /proc/self/status that say what this process holds.
void showWhatIsHeld()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("CapEff:") || line.starts_with("CapPrm:") || line.starts_with("NoNewPrivs:"))
            std::printf("window %s\n", line.c_str());
}

// Read directly, "Clavier" goes through the program's own status check;
// otherwise the launcher opened neither of the keyboard controller's ports.
int runAsWindowProgram(bool keyboardDirect, int passes)
{
    showWhatIsHeld();
    if (ioperm(kPorts[1].address, 1, 1) != 0)
        std::printf("window own ioperm(%s): %s\n", portName(kPorts[1].address).c_str(), errorName(errno).c_str());
    if (keyboardDirect) {
        HardwareBus ports;
        StatusCheckedKeyboard keyboard(ports);
        readPort("window", 0, passes, keyboard);
    } else {
        for (const PortAddress port : kKeyboardControllerPorts)
            rawIn("window ", port);
    }
    for (int index = 1; index < static_cast<int>(kPorts.size()); ++index)
        readPort("window", index, passes);
    constexpr PortAddress kPortA = 0x0240;
    std::string reason;
    const auto problem = support::refusalOf([] { readPortByte(kPortA); }, kPortA, &reason);
    std::printf("window port A: %s\n", problem.empty() ? reason.c_str() : problem.c_str());
    std::printf("window: done\n");
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string name = argv[0] ? argv[0] : "";
    const int passes = argc > 1 ? std::atoi(argv[argc - 1]) : 0;
    if (name.ends_with("lecport-window"))
        return runAsWindowProgram(argc > 2 && std::string(argv[argc - 2]) == kKeyboardDirect, passes);
    if (argc > 2 && std::string(argv[argc - 2]) == "comedi")
        return runComediAsInit(passes);
    return runAsInit(passes);
}
