// SPDX-License-Identifier: MIT
#include "route_setting.h"

#include "port/refusal.h"
#include "port/route_setting_names.h"

#include <cerrno>
#include <cstdio>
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
    // Short enough that no number overflows.
    if (text.empty() || text.size() > 6)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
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
    if (value == kDirectRoute)
        return DirectRoute{};
    if (value.starts_with('/') && value.size() > 1) {
        const auto colon = value.rfind(':');
        if (colon != std::string_view::npos && allDigits(value.substr(colon + 1)))
            return comedi::Route{std::string(value.substr(0, colon)),
                                 static_cast<unsigned>(std::stoul(std::string(value.substr(colon + 1)))), origin};
        return comedi::Route{std::string(value), std::nullopt, origin};
    }
    if (value.empty())
        return InvalidRoute{origin + " : « " + std::string(kRouteKey) + " » n'a pas de valeur." + accepted()};
    return InvalidRoute{origin + " : « " + std::string(value) + " » n'est pas une valeur de « "
                        + std::string(kRouteKey) + " »." + accepted()};
}

} // namespace

SettingError::SettingError(std::string reason)
    : PortAccessError(kMessage, std::move(reason))
{
}

Route routeFromFile(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        const int error = errno;
        if (error == ENOENT)
            return DirectRoute{};
        return unreadable(path, error);
    }
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed)
        return unreadable(path, error);

    Route route = DirectRoute{};
    std::string_view rest = text;
    for (int number = 1; !rest.empty(); ++number) {
        const auto end = rest.find('\n');
        const std::string_view line = trimmed(rest.substr(0, end));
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
