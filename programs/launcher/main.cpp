// SPDX-License-Identifier: MIT
#include "launch.h"

#include <cstdio>
#include <exception>

int main(int, char* argv[])
{
    using namespace lecport::launcher;
    try {
        grantProgramPorts();
        dropCapabilities();
        executeProgram(programPath(programFor(argv)), argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lecport : %s ; le programme n'est pas lancé.\n", error.what());
    }
    return 1;
}
