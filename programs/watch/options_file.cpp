// SPDX-License-Identifier: MIT
#include "options_file.h"

#include "names/setting_names.h"
#include "port/error_texts.h"
#include "settings/settings_text.h"

#include <optional>

namespace lecport::watch {

namespace {

// The option's place and its file, if given as one argument or two.
struct OptionsFileGiven {
    std::size_t first;
    std::size_t count;
    std::optional<std::string> path;
};

std::optional<OptionsFileGiven> optionsFileGiven(const std::vector<std::string>& arguments, std::size_t from)
{
    const std::string option(kOptionsFileOption);
    for (std::size_t i = from; i < arguments.size(); ++i) {
        if (arguments[i] == option)
            return OptionsFileGiven{i, i + 1 < arguments.size() ? 2U : 1U,
                                    i + 1 < arguments.size() ? std::optional(arguments[i + 1]) : std::nullopt};
        if (arguments[i].starts_with(option + "="))
            return OptionsFileGiven{i, 1, arguments[i].substr(option.size() + 1)};
    }
    return std::nullopt;
}

BadOptions atLine(std::string origin, const std::string& why)
{
    origin += " : ";
    origin += why;
    return origin;
}

} // namespace

std::variant<WatchArguments, BadOptions> withOptionsFile(const std::vector<std::string>& arguments)
{
    const auto given = optionsFileGiven(arguments, arguments.empty() ? 0 : 1);
    if (!given)
        return WatchArguments(arguments);
    const std::string option(kOptionsFileOption);
    if (!given->path || given->path->empty())
        return BadOptions{option + " attend le chemin d'un fichier d'options."};
    if (optionsFileGiven(arguments, given->first + given->count))
        return BadOptions{option + " ne se donne qu'une fois : un seul fichier d'options par lecture."};
    const std::string& path = *given->path;

    const settings::SettingsText read = settings::readSettingsText(path);
    if (read.missing)
        return BadOptions{"le fichier d'options " + path + " n'existe pas."};
    if (!read.text)
        return BadOptions{"le fichier d'options " + path + " ne peut pas être lu ("
                          + (read.error != 0 ? errorName(read.error) : read.notAFile) + ")."};

    WatchArguments expanded(
        std::vector<std::string>(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(given->first)));
    expanded.file = path;
    // Each line through the command line's own parser, as the option it
    // names; a refused line is told by its number and its key, never its
    // value, which may be a secret in a file given here by mistake.
    for (const settings::SettingsLine& line : settings::settingsLines(*read.text)) {
        const std::string origin = path + ", ligne " + std::to_string(line.number);
        if (!line.hasEquals)
            return atLine(origin,
                          "ce n'est ni un commentaire (« # … ») ni une option (« option = valeur », comme"
                          " « rate = 1000 »).");
        const std::string key(line.key);
        const OptionRow* row = watchOptionNamed(key);
        if (!row && key.starts_with("--") && watchOptionNamed(std::string_view(key).substr(2)))
            return atLine(origin, "« " + key + " » s'écrit sans ses tirets : « " + key.substr(2) + " = … ».");
        if (!row)
            return atLine(origin, "« " + key + " » n'est pas une option de " + std::string(kWatchOption) + ".");
        if (!row->inOptionsFile)
            return atLine(origin, "« " + key + " » ne se donne pas dans un fichier d'options.");
        if (line.value.empty())
            return atLine(origin, "« " + key + " » n'a pas de valeur.");
        std::string argument = "--" + key;
        // A switch, which takes no value on the command line.
        if (!row->takesValue()) {
            if (line.value == "non")
                continue;
            if (line.value != "oui")
                return atLine(origin, "« " + key + " » vaut « oui » ou « non ».");
        } else {
            argument += "=" + std::string(line.value);
        }
        expanded.arguments.push_back(std::move(argument));
        expanded.origins.push_back(origin);
    }
    for (std::size_t i = given->first + given->count; i < arguments.size(); ++i) {
        expanded.arguments.push_back(arguments[i]);
        expanded.origins.emplace_back();
    }
    return expanded;
}

std::string whereRefused(const BadOptions& bad, const WatchArguments& arguments)
{
    if (bad.argument && *bad.argument < arguments.origins.size() && !arguments.origins[*bad.argument].empty()) {
        // The line's value is named by its key: "--rate=vite" is told as
        // "la valeur de « rate »".
        std::string reason = bad.reason;
        const std::string& argument = arguments.arguments[*bad.argument];
        if (const auto equals = argument.find('='); equals != std::string::npos) {
            const std::string quoted = "« " + argument.substr(equals + 1) + " »";
            const std::string named = "la valeur de « " + argument.substr(2, equals - 2) + " »";
            for (auto at = reason.find(quoted); at != std::string::npos; at = reason.find(quoted, at + named.size()))
                reason.replace(at, quoted.size(), named);
        }
        return arguments.origins[*bad.argument] + " : " + reason;
    }
    if (!arguments.file.empty())
        return "avec le fichier d'options " + arguments.file + " : " + bad.reason;
    return bad.reason;
}

} // namespace lecport::watch
