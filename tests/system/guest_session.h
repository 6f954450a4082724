// SPDX-License-Identifier: MIT
//
// What both emulated-PC guests need of a login: the accounts (alice in the
// group that may run the launcher, carol in the one that owns the Comedi
// devices only, dave in the one that owns the input devices only, bob in
// none), a user's own ids, and children whose end is reported on the
// serial console.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace lecport::guest {

inline constexpr gid_t kProgramGroup = 900;
// The group Debian's udev rule gives /dev/comedi* to.
inline constexpr gid_t kDeviceGroup = 901;
// The one it gives /dev/input/event* to.
inline constexpr gid_t kInputGroup = 902;

struct User {
    const char* name;
    uid_t id;
    std::vector<gid_t> groups;
};

inline const User kAlice{"alice", 1000, {1000, kProgramGroup}};
inline const User kBob{"bob", 1001, {1001}};
inline const User kCarol{"carol", 1002, {1002, kDeviceGroup}};
inline const User kDave{"dave", 1003, {1003, kInputGroup}};

// /etc/passwd and /etc/group, and each user's home and runtime folder, as
// an installation with the package's group and a login make them.
inline void writeAccounts()
{
    mkdir("/etc", 0755);
    std::ofstream("/etc/passwd") << "root:x:0:0:root:/root:/bin/sh\n"
                                    "alice:x:1000:1000::/home/alice:/bin/sh\n"
                                    "bob:x:1001:1001::/home/bob:/bin/sh\n"
                                    "carol:x:1002:1002::/home/carol:/bin/sh\n"
                                    "dave:x:1003:1003::/home/dave:/bin/sh\n";
    std::ofstream("/etc/group") << "root:x:0:\nlecport:x:900:alice\niocard:x:901:carol\ninput:x:902:dave\n"
                                   "alice:x:1000:\nbob:x:1001:\ncarol:x:1002:\ndave:x:1003:\n";
    for (const char* parent : {"/home", "/run", "/run/user"})
        mkdir(parent, 0755);
    for (const User& user : {kAlice, kBob, kCarol, kDave}) {
        for (const std::string& folder : {std::string("/home/") + user.name, "/run/user/" + std::to_string(user.id)}) {
            mkdir(folder.c_str(), 0700);
            if (chown(folder.c_str(), user.id, user.groups.front()) != 0)
                std::printf("chown %s: %s\n", folder.c_str(), std::strerror(errno));
        }
    }
}

// The user's ids and groups, for good: the kernel clears root's
// capabilities on the way, as a login's setuid does.
inline bool becomeUser(const User& user)
{
    return setgroups(user.groups.size(), user.groups.data()) == 0 && setgid(user.groups.front()) == 0
        && setuid(user.id) == 0;
}

// Runs body in a child and prints how the child ended, as "what: exit 0".
inline void inChild(const std::string& what, const std::function<void()>& body)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        body();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status))
        std::printf("%s: exit %d\n", what.c_str(), WEXITSTATUS(status));
    else
        std::printf("%s: signal %d\n", what.c_str(), WIFSIGNALED(status) ? WTERMSIG(status) : -1);
    std::fflush(stdout);
}

} // namespace lecport::guest
