// SPDX-License-Identifier: MIT
//
// What both emulated-PC guests do as an administrator would on a kernel
// locked down under Secure Boot: load Comedi's modules, attach the 8255 at
// its base with Debian's own comedi_config, and give /dev/comedi0 to the
// group, as Debian's udev rule does. Reported on the serial console.
#pragma once

#include "guest_session.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace lecport::guest {

inline constexpr const char* kComediDevice = "/dev/comedi0";

// Debian's signed module, from the kernel package, as the host left it in
// /modules; a locked-down kernel loads no other.
inline bool loadModule(const std::string& name, const char* parameters = "")
{
    const std::string path = "/modules/" + name + ".ko";
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool loaded = file >= 0 && syscall(SYS_finit_module, file, parameters, 0) == 0;
    if (!loaded)
        std::printf("module %s: %s\n", name.c_str(), std::strerror(errno));
    if (file >= 0)
        close(file);
    return loaded;
}

// As systemd does: where the kernel shows its lockdown.
inline void mountSecurityfs()
{
    mount("securityfs", "/sys/kernel/security", "securityfs", 0, nullptr);
}

inline std::string lockdownSetting()
{
    std::ifstream file("/sys/kernel/security/lockdown");
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The card at `base`, attached to /dev/comedi0, which then belongs to the
// device group, mode 0660.
inline void attachTheCard(const char* base)
{
    for (const char* module : {"comedi", "comedi_8255", "8255"})
        if (!loadModule(module, std::strcmp(module, "comedi") == 0 ? "comedi_num_legacy_minors=4" : ""))
            return;
    inChild("attach", [base] {
        execl("/usr/sbin/comedi_config", "comedi_config", kComediDevice, "8255", base, static_cast<char*>(nullptr));
        std::printf("attach: comedi_config: %s\n", std::strerror(errno));
    });
    if (chown(kComediDevice, 0, kDeviceGroup) != 0 || chmod(kComediDevice, 0660) != 0)
        std::printf("%s: %s\n", kComediDevice, std::strerror(errno));
}

} // namespace lecport::guest
