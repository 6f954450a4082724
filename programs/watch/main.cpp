// SPDX-License-Identifier: MIT
//
// lecport-watch: the watch, the launcher's other program, started for
// "lecport --watch". No toolkit, no display: a terminal, a pipe, a file.
#include "bus/program_bus.h"
#include "privileges/privileges.h"
#include "watch.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

// The C library loads modules that whoever starts the program can choose
// (NSS, gconv): a capability held here would be theirs.
bool mayStart()
{
    try {
        if (!lecport::holdsCapabilityOutsideRoot())
            return true;
        std::fputs("lecport-watch : ce programme porte une capacité sans être lancé par root, et les modules de"
                   " la bibliothèque C qu'il charge la recevraient aussi : il refuse de démarrer. Retirez-lui la"
                   " capacité et donnez-la au lanceur lecport, seul fait pour la porter.\n",
                   stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lecport-watch : %s ; le programme ne démarre pas.\n", error.what());
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    using namespace lecport::watch;
    if (!mayStart())
        return 1;
    try {
        // The options file first: the routes' settings may be among its lines.
        auto read = withOptionsFile(std::vector<std::string>(argv, argv + argc));
        if (const auto* bad = std::get_if<BadOptions>(&read)) {
            std::fprintf(stderr, "lecport : %s\n", bad->reason.c_str());
            return kBadOptions;
        }
        auto& arguments = std::get<WatchArguments>(read);
        std::vector<char*> expanded;
        for (std::string& argument : arguments.arguments)
            expanded.push_back(argument.data());
        expanded.push_back(nullptr);
        lecport::ProgramBus bus(static_cast<int>(expanded.size() - 1), expanded.data());
        SystemClock clock;
        return watchProgram(arguments, bus.bus(), clock, STDOUT_FILENO, stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lecport : %s\n", error.what());
        return 1;
    }
}
