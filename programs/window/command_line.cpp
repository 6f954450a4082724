// SPDX-License-Identifier: MIT
#include "command_line.h"

#include "names/setting_names.h"
#include "port/port_table.h"
#include "settings/route_setting.h"

#include <cstdlib>
#include <string_view>
#include <utility>

namespace lecport::window {

namespace {

// A variable that exists but is empty counts as not set.
bool set(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

} // namespace

// The first match decides: "--version --help" gives the version. Values are not told from options,
// so a "--help" standing where a value is expected still asks for the help.
Asked askedOf(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h")
            return Asked::Help;
        if (argument == "--version")
            return Asked::Version;
    }
    return Asked::Window;
}

BenchesRequest benchesRequestOf(int argc, char* argv[])
{
    BenchesRequest request;
    // Each name points at the field it fills, so a new option needs only a new row and its field.
    // A field left without a value means the option was not given.
    const std::pair<std::string_view, std::optional<std::string>*> options[] = {
        {"--bancs", &request.url},
        {"--bancs-credentials", &request.credentials},
        {"--bancs-ca", &request.authorities},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // The text after a name must begin with "=", which keeps "--bancs-ca=x" from being read as
        // "--bancs": what follows the shorter name there is "-ca=x". When an option is repeated,
        // the last one wins.
        for (const auto& [name, value] : options) {
            // The next argument is taken as the value whatever it looks like, and skipped by the
            // outer loop. An option that comes last gets an empty string, which the caller can
            // tell from an option not given.
            if (argument == name)
                *value = i + 1 < argc ? argv[++i] : "";
            else if (argument.starts_with(name) && argument.substr(name.size()).starts_with('='))
                *value = std::string(argument.substr(name.size() + 1));
        }
    }
    return request;
}

std::string helpText()
{
    std::string ports;
    // Listed from the port table itself, so a port added there appears in the help.
    for (const PortEntry& entry : kPorts)
        ports += (ports.empty() ? "" : ", ") + std::string("« ") + std::string(entry.name) + " » ("
            + std::string(entry.addressText) + ")";
    // Made a std::string so that it can be joined to the literals with +.
    const std::string watch(kWatchOption);
    return "Usage : lecport [" + std::string(kEightTwoFiveFiveOption) + " VALEUR] [" + std::string(kKeyboardOption)
        + " VALEUR]\n"
          "        lecport "
        + watch
        + " PORT [OPTION…]\n"
          "Lit un port d'entrée d'un PC et montre l'octet lu en décimal, comme caractère, en binaire et en\n"
          "hexadécimal, dans une fenêtre ; avec "
        + watch
        + ", sans fenêtre, pour un terminal, un fichier ou un tube.\n\n"
          "Ports : "
        + ports
        + ".\n\n"
          "Options :\n"
          "  "
        + std::string(kEightTwoFiveFiveOption)
        + " VALEUR     la voie du 8255 pour cette fois : " + settings::eightTwoFiveFiveValuesInShort()
        + "\n"
          "  "
        + std::string(kKeyboardOption)
        + " VALEUR  la voie de « Clavier » pour cette fois : " + settings::keyboardValuesInShort()
        + "\n"
          "  "
        + watch + " PORT      lit PORT sans fenêtre (ses options : lecport " + watch
        + " --help)\n"
          "  --bancs URL       la fenêtre des bancs du réseau, ceux qui publient sur le courtier URL\n"
          "                    (mqtt://HÔTE[:PORT] ou mqtts://HÔTE[:PORT])\n"
          "  --bancs-credentials FICHIER  l'utilisateur et le mot de passe du courtier\n"
          "  --bancs-ca FICHIER           les autorités qui signent son certificat, pour mqtts://\n"
          "  --help            cette aide\n"
          "  --version         la version\n\n"
          "Réglages : "
        + std::string(kSettingsFile) + ". Pour le reste : man lecport.\n";
}

std::string versionText()
{
    // The version has to be a string literal, since the three pieces are joined by standing side
    // by side.
    return "lecport " LECPORT_VERSION "\n";
}

// Looks only at whether a display is named, without trying to open it: a DISPLAY that leads
// nowhere still gives true.
bool displayGiven(int argc, char* argv[])
{
    // The environment is enough by itself; the arguments are searched only when none of the three
    // is set and not empty.
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM"))
        return true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-platform" || argument == "--platform" || argument.starts_with("-platform=")
            || argument.starts_with("--platform="))
            return true;
    }
    return false;
}

// Names the same three variables that displayGiven() tests, so the two must change together.
std::string noDisplayText()
{
    const std::string watch(kWatchOption);
    return "lecport : la fenêtre a besoin d'un affichage, et il n'y en a pas ici (ni DISPLAY, ni WAYLAND_DISPLAY,"
           " ni QT_QPA_PLATFORM). Pour lire un port depuis un terminal, sans fenêtre : lecport "
        + watch + " PORT (ses options : lecport " + watch
        + " --help). Pour ouvrir la fenêtre sur un affichage virtuel, sans écran : xvfb-run lecport (paquet"
          " xvfb).\n";
}

} // namespace lecport::window
