// SPDX-License-Identifier: MIT
#include "credentials.h"

#include "port/error_texts.h"
#include "publish_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

namespace lecport::publish {

namespace {

// Reads the broker's user and password from a small private text file. The file is opened, judged
// through its descriptor, read whole and closed before parsing starts. Parsing then walks the text
// line by line over views of it, and copies out only the values. Each refusal is thrown as a
// BadSetting error naming the path and the cause.
constexpr std::size_t kLargest = 4096;
constexpr std::string_view kUserKey = "utilisateur";
constexpr std::string_view kPasswordKey = "mot-de-passe";

PublishError refused(const std::string& path, const std::string& why)
{
    return {PublishError::Kind::BadSetting,
            "le fichier des identifiants du courtier, " + path + ", n'est pas pris : " + why + "."};
}

// The result is a view into the caller's text, which must outlive it; blank input gives an empty
// view.
std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

} // namespace

Credentials readCredentials(const std::string& path)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, so that the file type
    // check below can refuse it.
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file < 0)
        throw refused(path, errorCause(errno));
    struct stat status {};
    std::string text;
    // Failures are kept here rather than thrown, so that the descriptor is closed on each of these
    // paths.
    std::string problem;
    if (fstat(file, &status) != 0) {
        problem = errorCause(errno);
    } else if (!S_ISREG(status.st_mode)) {
        problem = "ce n'est pas un fichier ordinaire";
    } else if ((status.st_mode & 077) != 0) {
        // Any group or other bit refuses the file: 0640 & 077 leaves 040, while 0600 leaves 0.
        problem = "son groupe ou les autres peuvent le lire ou l'écrire (mode " + octal(status.st_mode)
            + "), et il tient un mot de passe ; rendez-le à vous seul : chmod 600 " + path;
    } else if (static_cast<std::size_t>(status.st_size) > kLargest) {
        problem = "il fait plus de 4 Kio";
    } else {
        char buffer[kLargest + 1];
        ssize_t n = 0;
        while (text.size() <= kLargest && (n = read(file, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        if (n < 0)
            problem = errorCause(errno);
    }
    close(file);
    if (!problem.empty())
        throw refused(path, problem);

    Credentials credentials;
    bool userGiven = false;
    std::string_view rest = text;
    for (int number = 1; !rest.empty(); ++number) {
        const auto end = rest.find('\n');
        const std::string_view line = trimmed(rest.substr(0, end));
        // Without the npos case, a last line with no newline would give npos + 1, which is 0, and
        // the loop would never end.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.empty() || line.starts_with('#'))
            continue;
        // Only the first equals sign splits, so "mot-de-passe = a=b" gives "a=b".
        const auto equals = line.find('=');
        const std::string_view key = trimmed(line.substr(0, equals));
        if (equals == std::string_view::npos || (key != kUserKey && key != kPasswordKey))
            throw refused(path,
                          "sa ligne " + std::to_string(number) + " n'est ni « " + std::string(kUserKey) + " = … » ni « "
                              + std::string(kPasswordKey) + " = … »");
        const std::string value(trimmed(line.substr(equals + 1)));
        if (key == kUserKey) {
            credentials.user = value;
            // A repeated key replaces the earlier value, so a later empty user line causes a
            // refusal.
            userGiven = !value.empty();
        } else {
            credentials.password = value;
        }
    }
    if (!userGiven)
        throw refused(path, "il n'a pas de ligne « " + std::string(kUserKey) + " = … »");
    return credentials;
}

} // namespace lecport::publish
