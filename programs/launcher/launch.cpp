// SPDX-License-Identifier: MIT
#include "launch.h"

#include "names/setting_names.h"
#include "port/error_texts.h"
#include "port/port_table.h"
#include "privileges/privileges.h"
#include "settings/route_setting.h"

#include <linux/capability.h>
#include <sys/io.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lecport::launcher {

namespace {

// Callers read errno before calling: building the text allocates, and an
// allocation may change errno.
[[noreturn]] void fail(const char* step, int error)
{
    throw LaunchError(std::string(step) + " a échoué (" + errorName(error) + ")");
}

std::string hexadecimal(std::uint64_t set)
{
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(set));
    return text;
}

} // namespace

void grantProgramPorts()
{
    for (const PortAddress port : kEightTwoFiveFivePorts)
        ioperm(port, 1, 1);
    if (settingsReadKeyboardDirectly(std::string(kSettingsFile)))
        for (const PortAddress port : kKeyboardControllerPorts)
            ioperm(port, 1, 1);
}

bool settingsReadKeyboardDirectly(const std::string& settingsFile)
{
    return std::holds_alternative<settings::DirectRoute>(settings::routesFromFile(settingsFile).keyboard);
}

void dropCapabilities()
{
    // Kernels before 4.3 have no ambient set, hence nothing to clear.
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) {
        const int error = errno;
        if (error != EINVAL)
            fail("prctl(PR_CAP_AMBIENT_CLEAR_ALL)", error);
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capset, &header, none) != 0) {
        const int error = errno;
        fail("capset", error);
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        const int error = errno;
        fail("prctl(PR_SET_NO_NEW_PRIVS)", error);
    }

    const Privileges left = currentPrivileges();
    if ((left.effective | left.permitted | left.inheritable | left.ambient) != 0 || !left.noNewPrivileges)
        throw LaunchError("des capacités restent après leur abandon (effectives " + hexadecimal(left.effective)
                          + ", permises " + hexadecimal(left.permitted) + ", héritables "
                          + hexadecimal(left.inheritable) + ", ambiantes " + hexadecimal(left.ambient)
                          + ", no_new_privs " + (left.noNewPrivileges ? "1" : "0") + ")");
}

const char* programFor(char* argv[])
{
    for (char** argument = argv[0] ? argv + 1 : argv; *argument; ++argument)
        for (const std::string_view option : {kWatchOption, kOptionsFileOption})
            if (*argument == option || std::string_view(*argument).starts_with(std::string(option) + "="))
                return kWatchProgramName;
    return kWindowProgramName;
}

std::string programPath(const char* name)
{
    std::vector<char> path(PATH_MAX);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) {
        const int error = errno;
        fail("readlink(/proc/self/exe)", error);
    }
    if (static_cast<std::size_t>(length) == path.size())
        throw LaunchError("le chemin du lanceur est trop long");
    const std::string self(path.data(), static_cast<std::size_t>(length));
    return self.substr(0, self.rfind('/') + 1) + name;
}

void executeProgram(const std::string& program, char* argv[])
{
    std::vector<char*> arguments{const_cast<char*>(program.c_str())};
    // An execve() may pass no argument at all, not even a name.
    for (char** argument = argv[0] ? argv + 1 : argv; *argument; ++argument)
        arguments.push_back(*argument);
    arguments.push_back(nullptr);
    execv(program.c_str(), arguments.data());
    const int error = errno;
    throw LaunchError("impossible d'exécuter " + program + " (" + errorName(error) + ")");
}

} // namespace lecport::launcher
