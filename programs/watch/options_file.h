// SPDX-License-Identifier: MIT
//
// The watch's options read from a file, as a service starts the watch:
// "--options FILE" stands for the file's lines, each "option = value" in the
// settings file's syntax ("rate = 1000" is "--rate=1000"; "force = oui" is
// "--force"). Options after it on the command line come later, and so win.
#pragma once

#include "watch_options.h"

#include <string>
#include <variant>
#include <vector>

namespace lecport::watch {

struct WatchArguments {
    WatchArguments(std::vector<std::string> given)
        : arguments(std::move(given))
        , origins(arguments.size())
    {}

    std::vector<std::string> arguments;
    // Where each argument comes from, for a refusal: "FILE, ligne 3", or
    // nothing for the command line's own.
    std::vector<std::string> origins;
    // The options file, if one was read.
    std::string file;
};

// The arguments with the options file's lines in place of --options FILE;
// or why the file cannot be read, naming it and the line at fault.
std::variant<WatchArguments, BadOptions> withOptionsFile(const std::vector<std::string>& arguments);

// The refusal, saying where the argument at fault comes from.
std::string whereRefused(const BadOptions& bad, const WatchArguments& arguments);

} // namespace lecport::watch
