// SPDX-License-Identifier: MIT
#include "settings_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lecport::settings {

namespace {

std::string kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "un dossier";
    if (S_ISFIFO(mode))
        return "un tube nommé";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "un périphérique";
    if (S_ISSOCK(mode))
        return "une socket";
    return "pas un fichier ordinaire";
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The line without a comment that follows it after a blank:
// "8255 = /dev/comedi0   # the card".
std::string_view withoutComment(std::string_view line)
{
    for (std::size_t i = 1; i < line.size(); ++i)
        if (line[i] == '#' && (line[i - 1] == ' ' || line[i - 1] == '\t'))
            return line.substr(0, i);
    return line;
}

} // namespace

SettingsText readSettingsText(const std::string& path)
{
    SettingsText result;
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file < 0) {
        result.error = errno;
        result.missing = result.error == ENOENT;
        return result;
    }
    const std::string tooLarge = "plus de " + std::to_string(kLargestSettingsFile / 1024) + " Kio";
    struct stat status {};
    std::string text;
    if (fstat(file, &status) != 0) {
        result.error = errno;
    } else if (!S_ISREG(status.st_mode)) {
        result.notAFile = kindOf(status.st_mode);
    } else if (static_cast<std::size_t>(status.st_size) > kLargestSettingsFile) {
        result.notAFile = tooLarge;
    } else {
        // Up to one byte more than allowed, which tells a file that grew
        // since fstat().
        char buffer[4096];
        ssize_t n = 0;
        while (text.size() <= kLargestSettingsFile && (n = read(file, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        if (n < 0)
            result.error = errno;
        else if (text.size() > kLargestSettingsFile)
            result.notAFile = tooLarge;
        else
            result.text = std::move(text);
    }
    close(file);
    return result;
}

std::vector<SettingsLine> settingsLines(std::string_view text)
{
    // As an editor on Windows may begin a UTF-8 file.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    std::vector<SettingsLine> lines;
    for (int number = 1; !text.empty(); ++number) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(withoutComment(text.substr(0, end)));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.starts_with('#'))
            continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos)
            lines.push_back({number, line, {}, false});
        else
            lines.push_back({number, trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)), true});
    }
    return lines;
}

} // namespace lecport::settings
