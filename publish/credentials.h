// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace lecport::publish {

struct Credentials {
    std::string user;
    std::string password;

    friend bool operator==(const Credentials&, const Credentials&) = default;
};

// The broker's user and password, from a file of two lines that only its
// owner may read, as ssh asks of a private key:
//     utilisateur = banc3
//     mot-de-passe = …
// Blank lines and lines that begin with # are skipped; a value is the rest
// of its line, blanks at either end aside. Never from the command line nor
// the environment, which other local users may read. Throws PublishError,
// saying what to do, in French.
Credentials readCredentials(const std::string& path);

} // namespace lecport::publish
