// SPDX-License-Identifier: MIT
//
// lecport-watch: the watch, the launcher's other program, started for
// "lecport --watch". No toolkit, no display: a terminal, a pipe, a file.
#include "file_output.h"
#include "privileges/privileges.h"
#include "program/program_bus.h"
#include "watch.h"
#include "watch_options.h"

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
    const std::vector<std::string> arguments(argv, argv + argc);
    const auto parsed = parseWatchOptions(arguments);
    if (const auto* bad = std::get_if<BadOptions>(&parsed)) {
        std::fprintf(stderr, "lecport : %s\n", bad->reason.c_str());
        return kBadOptions;
    }
    const WatchOptions& options = std::get<WatchOptions>(parsed);
    int output = STDOUT_FILENO;
    std::string outputName = "la sortie standard";
    if (options.output) {
        try {
            output = openOutputFile(*options.output, options.force,
                                    lecport::record::holdsKeystrokes(options.port) ? Readers::OwnerOnly
                                                                                   : Readers::AsTheUmaskLets);
            outputName = *options.output;
        } catch (const OutputError& error) {
            std::fprintf(stderr, "lecport : %s\n", error.what());
            return kOutputFailed;
        }
    }
    lecport::ProgramBus bus(argc, argv);
    SystemClock clock;
    return runWatch(options, bus.bus(), clock, output, outputName, stderr);
}
