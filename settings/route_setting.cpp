// SPDX-License-Identifier: MIT
#include "route_setting.h"

#include "names/setting_names.h"
#include "port/error_texts.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

namespace lecport::settings {

namespace {

// What each setting takes, a route a row, in the order they are told: in
// short for a --help, in full for the end of a refusal.
struct RouteValue {
    std::string inShort;
    std::string inFull;
};

// These rows are only told, not matched: routeFromValue recognises the values by itself, so a
// route added or removed here must change there too.
std::vector<RouteValue> eightTwoFiveFiveValues()
{
    return {
        {std::string(kDirectRoute),
         "« " + std::string(kDirectRoute)
             + " », les instructions d'entrée-sortie du processeur (pour les membres du groupe lecport)"},
        {"un périphérique Comedi, comme /dev/comedi0",
         "le chemin d'un périphérique Comedi, comme /dev/comedi0, suivi au besoin du numéro d'un sous-périphérique"
         " (/dev/comedi0:2)"},
    };
}

// As above, keyboardRouteFromValue does the matching. The "par défaut" is text as well: the route
// in force when nothing is set is that of a default-constructed Routes, and the two must agree.
std::vector<RouteValue> keyboardValues()
{
    return {
        {std::string(kInputLayerRoute),
         "« " + std::string(kInputLayerRoute)
             + " », la couche d'entrée du noyau, qui lit elle-même le contrôleur du clavier (par défaut ; pour qui peut"
               " lire le périphérique d'entrée du clavier, comme le groupe input)"},
        {std::string(kDirectRoute),
         "« " + std::string(kDirectRoute)
             + " », les instructions d'entrée-sortie du processeur (pour les membres du groupe lecport ; le lanceur"
               " n'ouvre alors les ports 0x0060 et 0x0064 que si "
             + std::string(kSettingsFile) + " le dit)"},
    };
}

// The pointer to member picks the column, so one loop serves both the short and the full lists.
// The separator goes before a value once some text is there: two values "a" and "b" with " ou "
// give "a ou b".
std::string joined(const std::vector<RouteValue>& values, std::string RouteValue::*part, const char* between)
{
    std::string text;
    for (const RouteValue& value : values)
        text += (text.empty() ? "" : between) + value.*part;
    return text;
}

// Starts with a space because it is appended right after the full stop of a refusal.
std::string accepted(std::string_view key, const std::vector<RouteValue>& values)
{
    return " Valeurs acceptées pour « " + std::string(key) + " » : " + joined(values, &RouteValue::inFull, ", ou ")
        + ".";
}

std::string acceptedFor8255()
{
    return accepted(kEightTwoFiveFiveKey, eightTwoFiveFiveValues());
}

std::string acceptedForKeyboard()
{
    return accepted(kKeyboardKey, keyboardValues());
}

// The same problem of the file refuses both settings, each with what it
// accepts.
Routes bothRefused(const std::string& problem)
{
    return {InvalidRoute{problem + acceptedFor8255()}, InvalidRoute{problem + acceptedForKeyboard()}};
}

// For a file that is there but gave an errno when read; notASettingsFile covers the refusals that
// have none.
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

// True for an empty text as well, which routeFromValue has to tell apart from a number.
bool allDigits(std::string_view text)
{
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The option's value, if it was given: as the argument after it, or after
// "=". Empty when it ends the arguments.
std::optional<std::optional<std::string>> optionValue(const std::vector<std::string>& arguments, std::string_view name)
{
    const std::string option(name);
    // Two levels: the outer one is empty when the option was not given, the inner one when it was
    // given with nothing after it. When the option is repeated, the last one wins.
    std::optional<std::optional<std::string>> value;
    // Starts at 1, since argument 0 is the program's name.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == option) {
            // Both branches make an optional string, so even the empty one fills the outer level.
            // The increment steps over the value, which is then not examined as an option itself,
            // even if it looks like one.
            value = i + 1 < arguments.size() ? std::optional(arguments[++i]) : std::nullopt;
        } else if (arguments[i].starts_with(option + "=")) {
            // Nothing after the "=" gives an empty string, not an absent value: it is refused
            // later as a setting without a value.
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
    // The accepted values are appended as they come, so the caller must pass the list that belongs
    // to this key.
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
    // Comes first so that what follows can count on a value that is not empty and holds no NUL
    // byte.
    if (auto refused = refusedValue(kEightTwoFiveFiveKey, value, origin, acceptedFor8255()))
        return std::move(*refused);
    if (value == kDirectRoute)
        return DirectRoute{};
    // A device must be an absolute path with something after the slash: "comedi0" and "/" are both
    // refused.
    if (!value.starts_with('/') || value.size() < 2)
        return notAValue(kEightTwoFiveFiveKey, value, origin, acceptedFor8255());
    // A colon and digits name the subdevice; a colon and anything else
    // belong to the path.
    const auto colon = value.rfind(':');
    // The last colon decides: "/dev/comedi0:2" is split into "/dev/comedi0" and subdevice 2, while
    // "/dev/a:b" is kept whole as a path, with no subdevice.
    if (colon == std::string_view::npos || !allDigits(value.substr(colon + 1)))
        return comedi::Route{std::string(value), std::nullopt, origin};
    const std::string_view number = value.substr(colon + 1);
    unsigned subdevice = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), subdevice);
    // "/dev/comedi0:" gets here with an empty number. As the rest is known to be digits, the other
    // error left is a number too large for an unsigned, which is refused rather than cut down.
    if (number.empty() || error != std::errc())
        return notAValue(kEightTwoFiveFiveKey, value, origin, acceptedFor8255());
    return comedi::Route{std::string(value.substr(0, colon)), subdevice, origin};
}

KeyboardRoute keyboardRouteFromValue(std::string_view value, const std::string& origin)
{
    if (auto refused = refusedValue(kKeyboardKey, value, origin, acceptedForKeyboard()))
        return std::move(*refused);
    // Compared exactly, with no trimming or change of case here: a value that differs by a space
    // or a capital is refused.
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
    // Between valid lines for the same key, the later one wins. After a refusal, the first message
    // is the one kept.
    if (!std::holds_alternative<InvalidRoute>(setting))
        setting = std::move(value);
}

std::string keys()
{
    return "« " + std::string(kEightTwoFiveFiveKey) + " » et « " + std::string(kKeyboardKey) + " »";
}

} // namespace

std::string eightTwoFiveFiveValuesInShort()
{
    return joined(eightTwoFiveFiveValues(), &RouteValue::inShort, " ou ");
}

std::string keyboardValuesInShort()
{
    return joined(keyboardValues(), &RouteValue::inShort, " ou ");
}

SettingError::SettingError(const char* message, std::string reason)
    : PortAccessError(message, std::move(reason))
{}

// A missing file means the defaults, while one that is there but cannot be used refuses both
// settings rather than being passed over. Otherwise the lines are applied in order onto the
// defaults.
Routes routesFromFile(const std::string& path)
{
    const SettingsText read = readSettingsText(path);
    if (read.missing)
        return {};
    // A non-zero error is an errno from the reading; zero means that what stands at the path was
    // rejected for what it is, as notAFile describes.
    if (!read.text)
        return bothRefused(read.error != 0 ? unreadable(path, read.error) : notASettingsFile(path, read.notAFile));

    Routes routes;
    for (const SettingsLine& line : settingsLines(*read.text)) {
        const std::string origin = path + ", ligne " + std::to_string(line.number);
        // Nothing tells which setting such a line was meant for, so both are refused at once, and
        // what earlier lines had set is dropped.
        if (!line.hasEquals)
            return bothRefused(origin + " : « " + std::string(line.key)
                               + " » n'est ni un commentaire (« # … ») ni un réglage (« clé = valeur »),"
                                 " les clés étant "
                               + keys() + ".");
        // A bad value refuses its own setting and leaves the other usable, unlike an unknown key,
        // which refuses both.
        if (line.key == kEightTwoFiveFiveKey)
            take(routes.eightTwoFiveFive, routeFromValue(line.value, origin));
        else if (line.key == kKeyboardKey)
            take(routes.keyboard, keyboardRouteFromValue(line.value, origin));
        else
            return bothRefused(origin + " : la clé « " + std::string(line.key) + " » est inconnue ; les clés sont "
                               + keys() + ".");
    }
    return routes;
}

// The file gives the base and the options are laid over it, one setting at a time. The file is
// read even when both options are given.
Routes chooseRoutes(const std::vector<std::string>& arguments, const std::string& file)
{
    Routes routes = routesFromFile(file);
    // Stands as the origin in messages, where a setting from the file has its path and line
    // number.
    const std::string forThe8255 = "l'option " + std::string(kEightTwoFiveFiveOption);
    // Assigned directly, not through take, so an option replaces even a refusal that came from the
    // file. The other setting keeps its own refusal unless its option is given too.
    if (const auto value = optionValue(arguments, kEightTwoFiveFiveOption))
        routes.eightTwoFiveFive = *value ? routeFromValue(**value, forThe8255)
                                         : InvalidRoute{forThe8255 + " attend une valeur." + acceptedFor8255()};
    const std::string forTheKeyboard = "l'option " + std::string(kKeyboardOption);
    // The first test asks whether the option was given, the inner one whether a value came with
    // it. An option without a value is refused rather than falling back to the file.
    if (const auto value = optionValue(arguments, kKeyboardOption))
        routes.keyboard = *value ? keyboardRouteFromValue(**value, forTheKeyboard)
                                 : InvalidRoute{forTheKeyboard + " attend une valeur." + acceptedForKeyboard()};
    return routes;
}

} // namespace lecport::settings
