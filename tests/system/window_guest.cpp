// SPDX-License-Identifier: MIT
//
// /init of the emulated PC on which the installed program is used as a
// person would: it sets the machine up as a login would (input devices,
// the framebuffer and tty1 given to the user), grants the launcher as the
// package's postinst does, starts the program as alice on tty1 and reports
// on the serial console what the window program holds while it runs and
// how it ended. The host drives the window meanwhile. Then bob, outside the
// group, tries the launcher, and the machine powers off.
//
// The kernel's command line says who starts what:
//   launcher   alice starts /usr/bin/lecport, the installed way
//   window     alice starts the window program itself, without any right
//   comedi     on a kernel locked down as Secure Boot does, with the 8255
//              attached to Comedi and the settings file set to its device,
//              carol, in the device's group but not the launcher's,
//              starts /usr/bin/lecport
//   input      dave, in the group that Debian gives the input devices to
//              and no other, starts /usr/bin/lecport
//   direct     alice starts /usr/bin/lecport with the settings file set to
//              read "Clavier" with the processor's instructions
//
// Meanwhile a second reader of the keyboard counts the key presses that
// reach the kernel's input layer, and the bytes rebuilt from its events
// are shown beside those the kernel's i8042 driver logs as it takes them.
// Then, booted as "launcher", alice watches "Clavier" from no terminal, and
// as "comedi", carol watches "Port B" into a VCD file.
#include "guest_comedi.h"
#include "guest_session.h"
#include "input/scan_codes.h"
#include "names/setting_names.h"

#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kCommand = "/usr/bin/lecport";
constexpr const char* kLauncher = "/usr/libexec/lecport/lecport";
constexpr const char* kWindowProgram = "/usr/libexec/lecport/lecport-window";
constexpr const char* kTerminal = "/dev/tty1";

using lecport::guest::inChild;
using lecport::guest::kAlice;
using lecport::guest::kBob;
using lecport::guest::kCarol;
using lecport::guest::kDave;
using lecport::guest::User;

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string errorText(int error)
{
    return std::strerror(error);
}

std::string readFile(const fs::path& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void mountSystemFolders()
{
    mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
    mount("proc", "/proc", "proc", 0, nullptr);
    mount("sysfs", "/sys", "sysfs", 0, nullptr);
    const int console = open("/dev/ttyS0", O_WRONLY | O_NOCTTY);
    if (console >= 0) {
        dup2(console, STDOUT_FILENO);
        dup2(console, STDERR_FILENO);
    }
}

// The input devices' modules the host put in /modules, in the order it
// lists them there.
void loadModules()
{
    std::ifstream order("/modules/order");
    for (std::string name; std::getline(order, name);)
        lecport::guest::loadModule(name);
}

// The package's own settings file, one of its values set as an
// administrator would: the setting's line, the one that is not a comment.
void setTheSetting(const std::string& key, const std::string& installed, const std::string& value)
{
    const fs::path file(lecport::kSettingsFile);
    std::string text = readFile(file);
    const std::string line = "\n" + key + " = " + installed + "\n";
    const auto found = text.find(line);
    if (found == std::string::npos) {
        say(file.string() + ": no line \"" + key + " = " + installed + "\"");
        return;
    }
    text.replace(found, line.size(), "\n" + key + " = " + value + "\n");
    std::ofstream(file) << text;
    say("the settings file: " + key + " = " + value);
}

// Where the kernel's i8042 driver logs each byte it takes from the
// controller (booted with i8042.debug=1 i8042.unmask_kbd_data=1), from
// this mark on.
constexpr const char* kRecorderMark = "lecport: the recorder starts";

// A second reader of the keyboard's event device, as root, from before the
// program starts until after it ends: it says how many key presses have
// reached the kernel's input layer, at each one, and at its end the bytes
// of the controller's data port that the program rebuilds from them.
pid_t startRecorder(const std::string& keyboard)
{
    if (const int log = open("/dev/kmsg", O_WRONLY); log >= 0) {
        (void)!write(log, kRecorderMark, std::strlen(kRecorderMark));
        close(log);
    }
    std::fflush(stdout);
    const pid_t recorder = fork();
    if (recorder != 0)
        return recorder;
    static volatile sig_atomic_t ending = 0;
    struct sigaction end {};
    end.sa_handler = [](int) { ending = 1; };
    sigaction(SIGTERM, &end, nullptr); // without SA_RESTART: the read returns
    const int device = open(keyboard.c_str(), O_RDONLY);
    lecport::input::ScanCodes scanCodes;
    std::vector<lecport::PortValue> bytes;
    int presses = 0;
    input_event events[64];
    while (!ending && device >= 0) {
        const ssize_t length = read(device, events, sizeof events);
        if (length <= 0)
            continue;
        for (std::size_t i = 0; i < static_cast<std::size_t>(length) / sizeof events[0]; ++i) {
            scanCodes.take({events[i].type, events[i].code, events[i].value}, bytes);
            if (events[i].type == EV_KEY && events[i].value == 1)
                say("recorder: presses " + std::to_string(++presses));
        }
    }
    std::string shown = "recorder: bytes";
    for (const auto byte : bytes) {
        char text[4];
        std::snprintf(text, sizeof text, " %02x", byte);
        shown += text;
    }
    say(shown);
    _exit(0);
}

void stopRecorder(pid_t recorder)
{
    kill(recorder, SIGTERM);
    waitpid(recorder, nullptr, 0);
}

// The keyboard's bytes as the i8042 driver took them since the recorder
// started: "i8042: [1234] 1e <- i8042 (interrupt, 0, 1)", 0 for the
// keyboard's port.
void showDriverBytes()
{
    const int log = open("/dev/kmsg", O_RDONLY | O_NONBLOCK);
    std::string shown = "i8042: bytes";
    bool marked = false;
    char record[2048];
    for (ssize_t length; log >= 0 && (length = read(log, record, sizeof record - 1)) != 0;) {
        if (length < 0) {
            if (errno == EPIPE) // overwritten meanwhile
                continue;
            break;
        }
        record[length] = '\0';
        const std::string_view text(record);
        if (text.find(kRecorderMark) != std::string_view::npos)
            marked = true;
        unsigned byte = 0;
        int port = -1;
        const auto driver = text.find("i8042: [");
        if (marked && driver != std::string_view::npos
            && std::sscanf(record + driver, "i8042: [%*d] %x <- i8042 (interrupt, %d,", &byte, &port) == 2
            && port == 0) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", byte);
            shown += hex;
        }
    }
    if (log >= 0)
        close(log);
    say(shown);
}

// The event device whose input device has this name, once the kernel has
// found it: the tablet comes up on the USB bus some time after its module.
std::string eventDeviceNamed(const std::string& name)
{
    for (int attempt = 0; attempt < 300; ++attempt) {
        for (const auto& entry : fs::directory_iterator("/sys/class/input")) {
            const std::string device = entry.path().filename().string();
            if (device.starts_with("event") && readFile(entry.path() / "device/name") == name + "\n")
                return "/dev/input/" + device;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

// As the package's postinst does, through the very same shell functions.
void grantTheLauncher()
{
    inChild("grant", [] {
        const std::string grant = std::string(". /port-access.sh && restrict_launcher ") + kLauncher
            + " lecport && grant_port_access " + kLauncher;
        execl("/bin/busybox", "sh", "-c", grant.c_str(), static_cast<char*>(nullptr));
    });
}

// A login's share: what the user's session may open.
void giveTheSeatTo(const User& user, const std::vector<std::string>& devices)
{
    for (const auto& device : devices)
        if (chown(device.c_str(), user.id, user.groups.front()) != 0)
            say("chown " + device + ": " + errorText(errno));
}

std::string statusField(pid_t process, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":"))
            return line.substr(line.find_first_not_of(" \t", field.size() + 1));
    return {};
}

// Once the window program runs in the child's place and has brought its
// platform up, what it holds.
void reportWhatTheWindowProgramHolds(pid_t program)
{
    for (int attempt = 0; attempt < 1200; ++attempt) {
        std::error_code ignored;
        const auto exe = fs::read_symlink("/proc/" + std::to_string(program) + "/exe", ignored);
        if (exe == kWindowProgram
            && readFile("/proc/" + std::to_string(program) + "/maps").find("libqlinuxfb") != std::string::npos) {
            say("window program running: " + exe.string());
            for (const char* field : {"CapInh", "CapPrm", "CapEff", "CapAmb", "NoNewPrivs"})
                say(std::string("window program ") + field + ": " + statusField(program, field));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    say("window program never came up");
}

void startAs(const User& user, const char* program, const std::string& keyboard, const std::string& tablet)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // tty1 as the session's controlling terminal and standard input, so
        // that the toolkit takes the console off the screen.
        setsid();
        const int terminal = open(kTerminal, O_RDWR);
        if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0 || dup2(terminal, STDIN_FILENO) < 0) {
            say(std::string("tty1: ") + errorText(errno));
            _exit(126);
        }
        if (!lecport::guest::becomeUser(user)) {
            say(std::string(user.name) + ": could not become the user");
            _exit(126);
        }
        const std::string home = std::string("HOME=/home/") + user.name;
        const std::string runtime = "XDG_RUNTIME_DIR=/run/user/" + std::to_string(user.id);
        const std::string keyboardParameters = "QT_QPA_EVDEV_KEYBOARD_PARAMETERS=" + keyboard;
        const std::string mouseParameters = "QT_QPA_EVDEV_MOUSE_PARAMETERS=" + tablet + ":abs";
        const char* const environment[] = {home.c_str(),
                                           runtime.c_str(),
                                           "PATH=/usr/bin:/bin",
                                           "LANG=C.UTF-8",
                                           "QT_QPA_PLATFORM=linuxfb",
                                           "QT_QPA_FB_NO_LIBINPUT=1",
                                           "QT_QPA_FB_FORCE_FULLSCREEN=0",
                                           keyboardParameters.c_str(),
                                           mouseParameters.c_str(),
                                           nullptr};
        execle(program, "lecport", static_cast<char*>(nullptr), environment);
        say(std::string(program) + ": " + errorText(errno));
        _exit(127);
    }
    say(std::string(user.name) + " started " + program);
    reportWhatTheWindowProgramHolds(child);
    int status = 0;
    waitpid(child, &status, 0);
    say(std::string("program ended: ")
        + (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                             : "signal " + std::to_string(WTERMSIG(status))));
}

// As from an SSH session, cron or a service: the watch through the
// installed command, with no terminal and no display, its changes into a
// file. Once its first value is there, the host is told (so that it sends
// what the watch is to see), and at its end the file and what the watch
// said are shown, line by line.
void watchAs(const User& user, const std::vector<std::string>& options, const std::string& label = "watch")
{
    const std::string recording = "/tmp/watch-recording";
    const std::string said = "/tmp/watch-said";
    unlink(recording.c_str());
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int quiet = open("/dev/null", O_RDONLY);
        const int log = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (quiet < 0 || log < 0 || fchown(log, user.id, user.groups.front()) != 0 || dup2(quiet, STDIN_FILENO) < 0
            || dup2(log, STDOUT_FILENO) < 0 || dup2(log, STDERR_FILENO) < 0 || !lecport::guest::becomeUser(user))
            _exit(126);
        std::vector<std::string> arguments{"lecport"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"--output", recording});
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const std::string home = std::string("HOME=/home/") + user.name;
        char* const environment[] = {const_cast<char*>(home.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"),
                                     const_cast<char*>("LANG=C.UTF-8"), nullptr};
        execve(kCommand, argv.data(), environment);
        _exit(127);
    }
    say(std::string(user.name) + " started " + kCommand + " --watch");
    bool reading = false;
    for (int attempt = 0; attempt < 300 && !reading; ++attempt) {
        reading = readFile(recording).find('\n') != std::string::npos;
        if (!reading)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    say(label + (reading ? " reading" : " wrote nothing"));
    int status = 0;
    waitpid(child, &status, 0);
    std::istringstream lines(readFile(recording));
    for (std::string line; std::getline(lines, line);)
        say(label + ": " + line);
    std::istringstream told(readFile(said));
    for (std::string line; std::getline(told, line);)
        say(label + " said: " + line);
    say(label + " ended: "
        + (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                             : "signal " + std::to_string(WTERMSIG(status))));
}

// A kernel argument's value, as "lecport.broker=10.0.2.2:1883" gives it;
// empty where it is not given.
std::string kernelArgument(const std::string& name)
{
    std::istringstream words(readFile("/proc/cmdline"));
    for (std::string word; words >> word;)
        if (word.starts_with(name + "="))
            return word.substr(name.size() + 1);
    return {};
}

// QEMU's user network: the guest is 10.0.2.15, the host 10.0.2.2.
void bringUpTheNetwork()
{
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"ip", "link", "set", "eth0", "up"},
          std::vector<std::string>{"ip", "addr", "add", "10.0.2.15/24", "dev", "eth0"},
          std::vector<std::string>{"ip", "route", "add", "default", "via", "10.0.2.2"}})
        inChild("network: " + command[1] + " " + command[2], [&command] {
            std::vector<char*> argv;
            for (const auto& word : command)
                argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            execv("/bin/ip", argv.data());
            _exit(127);
        });
}

void bobTriesTheLauncher()
{
    inChild("bob", [] {
        if (!lecport::guest::becomeUser(kBob))
            _exit(126);
        execl(kLauncher, "lecport", static_cast<char*>(nullptr));
        say(std::string("bob: ") + kLauncher + ": " + errorText(errno));
        _exit(126);
    });
}

} // namespace

// As Debian's udev rule leaves the input devices: the group input's.
void giveToTheInputGroup(const std::vector<std::string>& devices)
{
    for (const auto& device : devices)
        if (chown(device.c_str(), 0, lecport::guest::kInputGroup) != 0 || chmod(device.c_str(), 0660) != 0)
            say("chown " + device + ": " + errorText(errno));
}

int main(int argc, char* argv[])
{
    mountSystemFolders();
    const std::string mode = argc > 1 ? argv[argc - 1] : "";
    say("lecport window guest: " + mode);
    loadModules();
    if (mode == "comedi") {
        lecport::guest::mountSecurityfs();
        say("lockdown: " + lecport::guest::lockdownSetting());
        lecport::guest::attachTheCard("0x240");
        setTheSetting("8255", "direct", lecport::guest::kComediDevice);
    }
    if (mode == "direct")
        setTheSetting("clavier", "input", "direct");
    const std::string keyboard = eventDeviceNamed("AT Translated Set 2 keyboard");
    const std::string tablet = eventDeviceNamed("QEMU QEMU USB Tablet");
    say("keyboard " + keyboard + ", tablet " + tablet);
    lecport::guest::writeAccounts();
    grantTheLauncher();
    const User& user = mode == "comedi" ? kCarol : mode == "input" ? kDave : kAlice;
    if (mode == "input") {
        giveTheSeatTo(user, {kTerminal, "/dev/fb0"});
        giveToTheInputGroup({keyboard, tablet});
    } else {
        giveTheSeatTo(user, {kTerminal, "/dev/fb0", keyboard, tablet});
    }
    const pid_t recorder = startRecorder(keyboard);
    startAs(user, mode == "window" ? kWindowProgram : kCommand, keyboard, tablet);
    if (mode == "launcher") {
        watchAs(user, {"--watch", "Clavier", "--count", "6"});
        // The bench on the lab's network: its readback byte to the host's
        // broker.
        if (const std::string broker = kernelArgument("lecport.broker"); !broker.empty()) {
            bringUpTheNetwork();
            watchAs(user,
                    {"--watch", "Port B", "--duration", "2", "--publish", "mqtt://" + broker, "--bench", "emulated-pc"},
                    "publishing watch");
        }
    }
    if (mode == "comedi")
        watchAs(user, {"--watch", "Port B", "--format", "vcd", "--duration", "1"});
    stopRecorder(recorder);
    showDriverBytes();
    if (mode == "launcher")
        bobTriesTheLauncher();
    say("lecport window guest: done");
    sync();
    reboot(RB_POWER_OFF);
    return 0;
}
