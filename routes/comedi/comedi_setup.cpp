// SPDX-License-Identifier: MIT
#include "comedi_setup.h"

#include "names/setting_names.h"
#include "port/port_table.h"

namespace lecport::comedi {

// Builds a single French sentence around the device path, which recurs in the attach command, the
// setting and the group note. Port, key and file names come from shared constants, so the advice
// follows them.
std::string attachAdvice(std::string_view device)
{
    const std::string named(device);
    return "un administrateur charge le pilote (modprobe comedi comedi_num_legacy_minors=4,"
           " puis modprobe 8255), attache la carte (comedi_config "
        + named + " 8255 " + portName(kPpiBase) + "), écrit « " + std::string(kEightTwoFiveFiveKey) + " = " + named
        + " » dans " + std::string(kSettingsFile) + " et ajoute chaque utilisateur au groupe iocard, propriétaire de "
        + named + " (voir lecport(1)).";
}

} // namespace lecport::comedi
