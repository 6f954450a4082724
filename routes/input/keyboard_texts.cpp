// SPDX-License-Identifier: MIT
#include "keyboard_texts.h"

#include "names/setting_names.h"
#include "port/error_texts.h"
#include "port/port_table.h"

#include <cerrno>

namespace lecport::input {

namespace {

// Words the French explanations for a keyboard that cannot be read through the kernel: none found,
// device not opened, events not readable, or a write attempted. The functions return text and
// leave the throwing to the caller. The failures to open share their first words through two
// helpers: this one stops in mid-sentence, and its overload adds the error's name and closes the
// sentence.
std::string opening(const std::string& path)
{
    return "Ouverture de " + path + ", le clavier AT du contrôleur du clavier, impossible";
}

// Ends with a full stop and a space, so what is appended must be a sentence of its own.
std::string opening(const std::string& path, int error)
{
    return opening(path) + " (" + errorName(error) + "). ";
}

} // namespace

std::string noAtKeyboard()
{
    return "Aucun clavier PS/2 n'est branché sur le contrôleur du clavier (le noyau n'a pas de clavier AT"
           " « AT Translated Set 2 keyboard », seulement des claviers USB, par exemple) : il n'y a pas d'octet"
           " du contrôleur à montrer. Ce que le port "
        + portName(kKeyboardData)
        + " renverrait viendrait de l'émulation du micrologiciel ; pour le lire tout de même, écrivez « "
        + std::string(kKeyboardKey) + " = " + std::string(kDirectRoute) + " » dans " + std::string(kSettingsFile)
        + " (pour les membres du groupe lecport).";
}

std::string openRefusal(const std::string& path, int error, const std::optional<devices::DeviceAccess>& access)
{
    switch (error) {
    // The one case that uses access; the others ignore it, so the caller may pass nothing for
    // them.
    case EACCES:
    case EPERM:
        return opening(path, error) + devices::whoMayOpen(access, devices::Opening::ReadOnly, "input")
            + " Ce groupe lit toutes les touches frappées sur la machine, mots de passe compris.";
    case ENOENT:
    case ENODEV:
        return opening(path, error) + "Le clavier a disparu depuis que le noyau l'a annoncé : relancez la lecture.";
    default:
        // The shorter opening, because the cause follows the colon within the same sentence.
        return opening(path) + " : " + errorCause(error) + ".";
    }
}

std::string readFailure(const std::string& path, int error)
{
    // What the kernel answers on a descriptor still open after its device was removed. The advice
    // holds because the bus drops the device on a failure and searches again.
    if (error == ENODEV)
        return "Le clavier " + path
            + " a disparu pendant la lecture (ENODEV) : la lecture suivante le cherchera"
              " de nouveau.";
    return "Lecture des événements de " + path + " impossible : " + errorCause(error) + ".";
}

std::string writeRefused(PortAddress address)
{
    return "Écriture vers " + portName(address)
        + " impossible par la couche d'entrée du noyau : le programme"
          " n'y lit que les octets du clavier.";
}

} // namespace lecport::input
