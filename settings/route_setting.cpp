// SPDX-License-Identifier: MIT
#include "route_setting.h"

#include "port/refusal.h"
#include "port/route_setting_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

namespace lecport::settings {

namespace {

std::string accepted()
{
    return " Valeurs acceptées : « " + std::string(kDirectRoute)
        + " », les instructions d'entrée-sortie du processeur (pour les membres du groupe"
          " lecport), ou le chemin d'un périphérique Comedi, comme /dev/comedi0, suivi au besoin"
          " du numéro d'un sous-périphérique (/dev/comedi0:2).";
}

InvalidRoute unreadable(const std::string& path, int error)
{
    return {path + " ne peut pas être lu (" + errorName(error)
            + ") : le 8255 ne sera pas lu tant qu'il ne le pourra pas. Rendez-le lisible par tous"
              " (chmod 0644), ou supprimez-le pour lire le 8255 directement." + accepted()};
}

// What stands at the path instead of a regular file, or its size.
InvalidRoute notASettingsFile(const std::string& path, const std::string& what)
{
    return {path + " ne peut pas être lu (" + what
            + ") : le 8255 ne sera pas lu tant qu'il en sera ainsi. Mettez-y un fichier ordinaire de"
              " quelques lignes, ou supprimez-le pour lire le 8255 directement." + accepted()};
}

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

// The whole file, or why it is no settings file. Opened without waiting,
// so that a named pipe with no writer never holds the window back.
std::variant<std::string, InvalidRoute> settingsText(const std::string& path)
{
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file < 0) {
        const int error = errno;
        if (error == ENOENT)
            return std::string();
        return unreadable(path, error);
    }
    const auto tooLarge = [&path] {
        return notASettingsFile(path, "plus de " + std::to_string(kLargestSettingsFile / 1024) + " Kio");
    };
    struct stat status{};
    std::string text;
    std::variant<std::string, InvalidRoute> result;
    if (fstat(file, &status) != 0) {
        result = unreadable(path, errno);
    } else if (!S_ISREG(status.st_mode)) {
        result = notASettingsFile(path, kindOf(status.st_mode));
    } else if (static_cast<std::size_t>(status.st_size) > kLargestSettingsFile) {
        result = tooLarge();
    } else {
        // Up to one byte more than allowed, which tells a file that grew
        // since fstat().
        char buffer[4096];
        ssize_t n = 0;
        while (text.size() <= kLargestSettingsFile && (n = read(file, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        if (n < 0)
            result = unreadable(path, errno);
        else if (text.size() > kLargestSettingsFile)
            result = tooLarge();
        else
            result = std::move(text);
    }
    close(file);
    return result;
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool allDigits(std::string_view text)
{
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The line without a comment that follows it after a blank, as Debian's
// configuration files write them: "8255 = /dev/comedi0   # the card".
std::string_view withoutComment(std::string_view line)
{
    for (std::size_t i = 1; i < line.size(); ++i)
        if (line[i] == '#' && (line[i - 1] == ' ' || line[i - 1] == '\t'))
            return line.substr(0, i);
    return line;
}

// The option's value, if it was given: as the argument after it, or after
// "=". Empty when it ends the arguments.
std::optional<std::optional<std::string>> optionValue(const std::vector<std::string>& arguments)
{
    const std::string option(kRouteOption);
    std::optional<std::optional<std::string>> value;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == option) {
            value = i + 1 < arguments.size() ? std::optional(arguments[++i]) : std::nullopt;
        } else if (arguments[i].starts_with(option + "=")) {
            value = std::optional(arguments[i].substr(option.size() + 1));
        }
    }
    return value;
}

// A value as the file or the option gives it; origin says where, for
// messages: "/etc/lecport.conf, ligne 3".
Route routeFromValue(std::string_view value, const std::string& origin)
{
    const auto notAValue = [&] {
        return InvalidRoute{origin + " : « " + std::string(value) + " » n'est pas une valeur de « "
                            + std::string(kRouteKey) + " »." + accepted()};
    };
    if (value == kDirectRoute)
        return DirectRoute{};
    // No path holds one, and no text shows past one.
    if (value.find('\0') != std::string_view::npos)
        return InvalidRoute{origin + " : la valeur de « " + std::string(kRouteKey)
                            + " » contient un octet nul." + accepted()};
    if (value.starts_with('/') && value.size() > 1) {
        // A colon and digits name the subdevice; a colon and anything else
        // belong to the path.
        const auto colon = value.rfind(':');
        if (colon == std::string_view::npos || !allDigits(value.substr(colon + 1)))
            return comedi::Route{std::string(value), std::nullopt, origin};
        const std::string_view number = value.substr(colon + 1);
        unsigned subdevice = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), subdevice);
        if (number.empty() || error != std::errc())
            return notAValue();
        return comedi::Route{std::string(value.substr(0, colon)), subdevice, origin};
    }
    if (value.empty())
        return InvalidRoute{origin + " : « " + std::string(kRouteKey) + " » n'a pas de valeur." + accepted()};
    return notAValue();
}

} // namespace

SettingError::SettingError(std::string reason)
    : PortAccessError(kMessage, std::move(reason))
{
}

Route routeFromFile(const std::string& path)
{
    auto read = settingsText(path);
    if (auto* invalid = std::get_if<InvalidRoute>(&read))
        return std::move(*invalid);
    const std::string& text = std::get<std::string>(read);

    Route route = DirectRoute{};
    std::string_view rest = text;
    // As an editor on Windows may begin a UTF-8 file.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (rest.starts_with(kByteOrderMark))
        rest.remove_prefix(kByteOrderMark.size());
    for (int number = 1; !rest.empty(); ++number) {
        const auto end = rest.find('\n');
        const std::string_view line = trimmed(withoutComment(rest.substr(0, end)));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.empty() || line.starts_with('#'))
            continue;
        const std::string origin = path + ", ligne " + std::to_string(number);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos)
            return InvalidRoute{origin + " : « " + std::string(line)
                                + " » n'est ni un commentaire (« # … ») ni un réglage (« "
                                + std::string(kRouteKey) + " = valeur »)." + accepted()};
        const std::string_view key = trimmed(line.substr(0, equals));
        if (key != kRouteKey)
            return InvalidRoute{origin + " : la clé « " + std::string(key) + " » est inconnue ; la seule"
                                + " clé est « " + std::string(kRouteKey) + " »." + accepted()};
        route = routeFromValue(trimmed(line.substr(equals + 1)), origin);
        if (std::holds_alternative<InvalidRoute>(route))
            return route;
    }
    return route;
}

Route chooseRoute(const std::vector<std::string>& arguments, const std::string& file)
{
    const std::string origin = "l'option " + std::string(kRouteOption);
    if (const auto value = optionValue(arguments)) {
        if (!*value)
            return InvalidRoute{origin + " attend une valeur." + accepted()};
        return routeFromValue(**value, origin);
    }
    return routeFromFile(file);
}

} // namespace lecport::settings
