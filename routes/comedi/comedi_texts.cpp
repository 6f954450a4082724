// SPDX-License-Identifier: MIT
#include "comedi_texts.h"

#include "comedi_bus.h"
#include "comedi_setup.h"
#include "port/error_texts.h"
#include "port/port_table.h"
#include "port/renderings.h"

#include <cerrno>

namespace lecport::comedi {

namespace {

// Turns a failure met on the Comedi route into the French text shown to the user. Failures to open
// are sorted by error number, driver refusals by whether another program seems to hold the device,
// and the rest by what the route asked for. The private helpers supply shared endings, namely what
// a setting may hold, how to attach a card, and a count with its noun. Nothing here touches a
// device: the callers pass in the error, the access rights and the counts.
std::string accepted()
{
    return " Il faut le chemin d'un périphérique Comedi dont un sous-périphérique est un 8255 (une"
           " entrée-sortie numérique de 24 voies), comme /dev/comedi0, suivi au besoin du numéro"
           " de ce sous-périphérique (/dev/comedi0:2).";
}

std::string howToAttach(const Route& route)
{
    return " Pour une carte ISA, " + attachAdvice(route.device)
        + " Une carte PCI l'est par son propre pilote, avec son propre périphérique.";
}

// French keeps the singular below two, so 0 and 1 give "sous-périphérique" and 2 gives
// "sous-périphériques".
std::string count(std::size_t subdevices)
{
    return std::to_string(subdevices) + (subdevices < 2 ? " sous-périphérique" : " sous-périphériques");
}

} // namespace

std::string openRefusal(const Route& route, int error, const std::optional<devices::DeviceAccess>& access,
                        const std::string& libraryMessage)
{
    const std::string opening =
        "Ouverture de " + route.device + " (" + route.origin + ") impossible (" + errorName(error) + "). ";
    switch (error) {
    // Both permission errors lead to the advice on groups. It is asked for read and write access,
    // so a group that may only read is not presented as sufficient.
    case EACCES:
    case EPERM:
        return opening + devices::whoMayOpen(access, devices::Opening::ReadWrite, "iocard");
    case ENOENT:
        return opening + "Ce périphérique n'existe pas : le 8255 n'est pas attaché." + howToAttach(route);
    // Here the device file exists but nothing answers behind it, unlike ENOENT, where the path
    // itself is missing. Both end with the attaching instructions.
    case ENODEV:
    case ENXIO:
        return opening + "Aucune carte n'est attachée à ce périphérique." + howToAttach(route);
    default:
        return opening + "Comedilib : " + libraryMessage + ".";
    }
}

// EACCES means something else here than in openRefusal: the device is already open, so it is read
// as a lock held by another program and not as missing file rights.
std::string driverRefusal(const Route& route, const LibraryFailure& failure)
{
    // What the driver answers while another program holds comedi_lock().
    if (failure.error == EBUSY || failure.error == EACCES)
        return "Un autre programme tient " + route.device + " (comedi_lock), et le pilote refuse toute instruction"
            + " aux autres (" + errorName(failure.error)
            + "). Fermez ce programme, ou attendez qu'il libère"
              " le périphérique, puis relancez la lecture.";
    return "Le pilote de " + route.device + " refuse l'instruction. Comedilib : " + failure.message + ".";
}

std::string noEightTwoFiveFive(const Route& route, std::size_t subdevices)
{
    return route.origin + " : " + route.device + " n'a aucun 8255 parmi ses " + count(subdevices) + "." + accepted();
}

// The route must name a subdevice, since the optional is dereferenced unchecked. Numbers start at
// 0, so with 2 subdevices, number 1 exists but is not an 8255, while number 2 gets the "n'existe
// pas" text with the count.
std::string notAnEightTwoFiveFive(const Route& route, std::size_t subdevices)
{
    const std::string named = "le sous-périphérique " + std::to_string(*route.subdevice) + " de " + route.device;
    return route.origin + " : " + named
        + (*route.subdevice < subdevices ? " n'est pas un 8255." : " n'existe pas (il en a " + count(subdevices) + ").")
        + accepted();
}

std::string modeWordRefused(PortValue value)
{
    return "Le mot de mode 0x" + renderHex(value)
        + " ne peut pas être donné au 8255 par Comedi, qui ne"
          " le configure qu'avec toutes ses lignes en entrée (0x"
        + renderHex(kModeWord) + ").";
}

std::string accessRefused(PortAddress address, bool write)
{
    return std::string(write ? "Écriture vers " : "Lecture de ") + portName(address)
        + " impossible par Comedi : le programme n'y lit que les ports B et C du 8255 et n'y écrit"
          " que le mot de mode.";
}

} // namespace lecport::comedi
