// SPDX-License-Identifier: MIT
#include "device_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>
#include <vector>

namespace lecport::devices {

namespace {

// Finds who owns a device file and what its mode allows, then words advice for a user who was
// refused it. The lookup yields names, or numbers where no name is found, and nothing at all when
// the file cannot be examined. The wording accepts that empty result and falls back to general
// advice. Otherwise it tests the group's bits to decide whether joining the group would be enough.
std::string octal(unsigned mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

} // namespace

std::optional<DeviceAccess> deviceAccess(const std::string& path)
{
    struct stat file {};
    if (stat(path.c_str(), &file) != 0)
        return std::nullopt;
    // The names found point into these buffers, so they must stay alive until the strings are
    // copied into the result.
    std::vector<char> userBuffer(4096);
    std::vector<char> groupBuffer(4096);
    passwd user{};
    passwd* userFound = nullptr;
    group entry{};
    group* groupFound = nullptr;
    // A missing entry is not an error for this call: it returns 0 and leaves the result null,
    // hence both tests. Either failure falls back to the numeric id.
    const bool userNamed =
        getpwuid_r(file.st_uid, &user, userBuffer.data(), userBuffer.size(), &userFound) == 0 && userFound;
    const bool groupNamed =
        getgrgid_r(file.st_gid, &entry, groupBuffer.data(), groupBuffer.size(), &groupFound) == 0 && groupFound;
    return DeviceAccess{userNamed ? userFound->pw_name : std::to_string(file.st_uid),
                        groupNamed ? groupFound->gr_name : std::to_string(file.st_gid),
                        static_cast<unsigned>(file.st_mode & 07777)};
}

std::string whoMayOpen(const std::optional<DeviceAccess>& access, Opening opening, std::string_view usualGroup)
{
    const bool write = opening == Opening::ReadWrite;
    const unsigned groupBits = write ? 0060 : 0040;
    const std::string how = write ? "l'ouvrir" : "le lire";
    const std::string usual(usualGroup);
    if (!access)
        return "Seuls root et les membres du groupe propriétaire du périphérique peuvent " + how
            + " : rejoignez-le (adduser VOTRE_NOM GROUPE), puis ouvrez une nouvelle session.";
    // All the needed bits must be set, not just one. Mode 0640 satisfies a read-only opening, but
    // for read and write 0640 & 0060 gives 0040, so joining the group is not advised.
    if ((access->mode & groupBits) == groupBits)
        return "Seuls root et les membres du groupe " + access->group + " peuvent " + how + " : rejoignez-le"
            + " (adduser VOTRE_NOM " + access->group + "), puis ouvrez une nouvelle session.";
    // Avoids "root et root" when root owns the file.
    const std::string owners = access->owner == "root" ? "root" : "root et " + access->owner;
    return "Ses droits (" + access->owner + ":" + access->group + ", " + octal(access->mode) + ") ne laissent "
        + (write ? "l'ouvrir en lecture et écriture" : "le lire") + " qu'à " + owners + " : rejoindre le groupe "
        + access->group + " n'y suffirait pas. Un administrateur donne le périphérique à un groupe, mode "
        + (write ? "0660" : "0640 ou 0660") + ", comme la règle udev de Debian le fait pour le groupe " + usual
        + ", puis y ajoute chaque utilisateur.";
}

} // namespace lecport::devices
