// SPDX-License-Identifier: MIT
#include "route_setting.h"

#include "port/error_texts.h"
#include "settings/route_setting_names.h"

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

// What each setting accepts, for the end of a refusal.
std::string acceptedFor8255()
{
    return " Valeurs acceptées pour « " + std::string(kEightTwoFiveFiveKey) + " » : « " + std::string(kDirectRoute)
        + " », les instructions d'entrée-sortie du processeur (pour les membres du groupe"
          " lecport), ou le chemin d'un périphérique Comedi, comme /dev/comedi0, suivi au besoin"
          " du numéro d'un sous-périphérique (/dev/comedi0:2).";
}

std::string acceptedForKeyboard()
{
    return " Valeurs acceptées pour « " + std::string(kKeyboardKey) + " » : « " + std::string(kInputLayerRoute)
        + " », la couche d'entrée du noyau, qui lit elle-même le contrôleur du clavier (par défaut ;"
          " pour qui peut lire le périphérique d'entrée du clavier, comme le groupe input), ou « "
        + std::string(kDirectRoute)
        + " », les instructions d'entrée-sortie du processeur (pour les membres du groupe lecport ; le"
          " lanceur n'ouvre alors les ports 0x0060 et 0x0064 que si "
        + std::string(kSettingsFile) + " le dit).";
}

// The same problem of the file refuses both settings, each with what it
// accepts.
Routes bothRefused(const std::string& problem)
{
    return {InvalidRoute{problem + acceptedFor8255()}, InvalidRoute{problem + acceptedForKeyboard()}};
}

std::string unreadable(const std::string& path, int error)
{
    return path + " ne peut pas être lu (" + errorName(error)
        + ") : ses réglages ne seront pas suivis tant qu'il ne le pourra pas. Rendez-le lisible par tous"
          " (chmod 0644), ou supprimez-le pour les réglages par défaut.";
}

// What stands at the path instead of a regular file, or its size.
std::string notASettingsFile(const std::string& path, const std::string& what)
{
    return path + " ne peut pas être lu (" + what
        + ") : ses réglages ne seront pas suivis tant qu'il en sera ainsi. Mettez-y un fichier ordinaire"
          " de quelques lignes, ou supprimez-le pour les réglages par défaut.";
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

// The whole file, none where it does not exist, or why it is no settings
// file. Opened without waiting, so that a named pipe with no writer never
// holds the window back.
struct SettingsText {
    std::optional<std::string> text;
    std::string problem;
};

SettingsText settingsText(const std::string& path)
{
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file < 0) {
        const int error = errno;
        if (error == ENOENT)
            return {std::string(), {}};
        return {std::nullopt, unreadable(path, error)};
    }
    const auto tooLarge = [&path] {
        return notASettingsFile(path, "plus de " + std::to_string(kLargestSettingsFile / 1024) + " Kio");
    };
    struct stat status {};
    std::string text;
    SettingsText result;
    if (fstat(file, &status) != 0) {
        result.problem = unreadable(path, errno);
    } else if (!S_ISREG(status.st_mode)) {
        result.problem = notASettingsFile(path, kindOf(status.st_mode));
    } else if (static_cast<std::size_t>(status.st_size) > kLargestSettingsFile) {
        result.problem = tooLarge();
    } else {
        // Up to one byte more than allowed, which tells a file that grew
        // since fstat().
        char buffer[4096];
        ssize_t n = 0;
        while (text.size() <= kLargestSettingsFile && (n = read(file, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        if (n < 0)
            result.problem = unreadable(path, errno);
        else if (text.size() > kLargestSettingsFile)
            result.problem = tooLarge();
        else
            result.text = std::move(text);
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
std::optional<std::optional<std::string>> optionValue(const std::vector<std::string>& arguments, std::string_view name)
{
    const std::string option(name);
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

// What every value is refused for, whichever its key: none, or a NUL byte,
// which no path holds and past which no text shows.
std::optional<InvalidRoute> refusedValue(std::string_view key, std::string_view value, const std::string& origin,
                                         const std::string& accepted)
{
    if (value.empty())
        return InvalidRoute{origin + " : « " + std::string(key) + " » n'a pas de valeur." + accepted};
    if (value.find('\0') != std::string_view::npos)
        return InvalidRoute{origin + " : la valeur de « " + std::string(key) + " » contient un octet nul." + accepted};
    return std::nullopt;
}

InvalidRoute notAValue(std::string_view key, std::string_view value, const std::string& origin,
                       const std::string& accepted)
{
    return {origin + " : « " + std::string(value) + " » n'est pas une valeur de « " + std::string(key) + " »."
            + accepted};
}

// A value as the file or the option gives it; origin says where, for
// messages: "/etc/lecport.conf, ligne 3".
Route routeFromValue(std::string_view value, const std::string& origin)
{
    if (auto refused = refusedValue(kEightTwoFiveFiveKey, value, origin, acceptedFor8255()))
        return std::move(*refused);
    if (value == kDirectRoute)
        return DirectRoute{};
    if (!value.starts_with('/') || value.size() < 2)
        return notAValue(kEightTwoFiveFiveKey, value, origin, acceptedFor8255());
    // A colon and digits name the subdevice; a colon and anything else
    // belong to the path.
    const auto colon = value.rfind(':');
    if (colon == std::string_view::npos || !allDigits(value.substr(colon + 1)))
        return comedi::Route{std::string(value), std::nullopt, origin};
    const std::string_view number = value.substr(colon + 1);
    unsigned subdevice = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), subdevice);
    if (number.empty() || error != std::errc())
        return notAValue(kEightTwoFiveFiveKey, value, origin, acceptedFor8255());
    return comedi::Route{std::string(value.substr(0, colon)), subdevice, origin};
}

KeyboardRoute keyboardRouteFromValue(std::string_view value, const std::string& origin)
{
    if (auto refused = refusedValue(kKeyboardKey, value, origin, acceptedForKeyboard()))
        return std::move(*refused);
    if (value == kInputLayerRoute)
        return InputLayerRoute{};
    if (value == kDirectRoute)
        return DirectRoute{};
    return notAValue(kKeyboardKey, value, origin, acceptedForKeyboard());
}

// Once refused, a setting stays so: a later line of the file does not
// hide a mistake.
template <typename Setting> void take(Setting& setting, Setting value)
{
    if (!std::holds_alternative<InvalidRoute>(setting))
        setting = std::move(value);
}

std::string keys()
{
    return "« " + std::string(kEightTwoFiveFiveKey) + " » et « " + std::string(kKeyboardKey) + " »";
}

} // namespace

SettingError::SettingError(const char* message, std::string reason)
    : PortAccessError(message, std::move(reason))
{}

Routes routesFromFile(const std::string& path)
{
    const SettingsText read = settingsText(path);
    if (!read.text)
        return bothRefused(read.problem);

    Routes routes;
    std::string_view rest = *read.text;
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
            return bothRefused(origin + " : « " + std::string(line)
                               + " » n'est ni un commentaire (« # … ») ni un réglage (« clé = valeur »),"
                                 " les clés étant "
                               + keys() + ".");
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (key == kEightTwoFiveFiveKey)
            take(routes.eightTwoFiveFive, routeFromValue(value, origin));
        else if (key == kKeyboardKey)
            take(routes.keyboard, keyboardRouteFromValue(value, origin));
        else
            return bothRefused(origin + " : la clé « " + std::string(key) + " » est inconnue ; les clés sont " + keys()
                               + ".");
    }
    return routes;
}

Routes chooseRoutes(const std::vector<std::string>& arguments, const std::string& file)
{
    Routes routes = routesFromFile(file);
    const std::string forThe8255 = "l'option " + std::string(kEightTwoFiveFiveOption);
    if (const auto value = optionValue(arguments, kEightTwoFiveFiveOption))
        routes.eightTwoFiveFive = *value ? routeFromValue(**value, forThe8255)
                                         : InvalidRoute{forThe8255 + " attend une valeur." + acceptedFor8255()};
    const std::string forTheKeyboard = "l'option " + std::string(kKeyboardOption);
    if (const auto value = optionValue(arguments, kKeyboardOption))
        routes.keyboard = *value ? keyboardRouteFromValue(**value, forTheKeyboard)
                                 : InvalidRoute{forTheKeyboard + " attend une valeur." + acceptedForKeyboard()};
    return routes;
}

} // namespace lecport::settings
