// SPDX-License-Identifier: MIT
#include "refusal.h"

#include "comedi/comedi_setup.h"
#include "names/setting_names.h"
#include "port/error_texts.h"
#include "port/port_table.h"

#include <cerrno>

namespace lecport {

namespace {

// Explains in French why a port instruction was refused and what the user can do about it. For a
// refused ioperm(), the error number and the kernel's lockdown setting are first reduced to a
// cause, and the cause then selects the advice appended to the plain facts. The remaining texts
// cover refusals that need no such sorting: a fault despite the grant, Windows, and a processor
// without port instructions. The functions only build text from their arguments and never query
// the system themselves.
std::string_view activeLockdown(std::string_view lockdown)
{
    // The kernel lists the modes and brackets the active one. In "none [integrity]
    // confidentiality", open is 5 and close is 15, so the 9 characters from 6 give "integrity".
    // Text without brackets, including an empty one, gives an empty view.
    const auto open = lockdown.find('[');
    const auto close = lockdown.find(']', open);
    if (open == std::string_view::npos || close == std::string_view::npos)
        return {};
    return lockdown.substr(open + 1, close - open - 1);
}

// The launcher opens the keyboard controller only where the settings file
// says to read it directly.
std::string keyboardControllerAdvice(PortAddress port)
{
    // Empty for other ports, so the caller can append the result unconditionally.
    if (!onTheKeyboardController(port))
        return {};
    return " Le lanceur n'ouvre " + portName(kKeyboardData) + " et " + portName(kKeyboardStatus)
        + ", les ports du contrôleur du clavier, que si " + std::string(kSettingsFile) + " dit « "
        + std::string(kKeyboardKey) + " = " + std::string(kDirectRoute) + " » ; sans cela, « "
        + std::string(kPorts[0].name) + " » se lit par la couche d'entrée du noyau (« " + std::string(kKeyboardKey)
        + " = " + std::string(kInputLayerRoute) + " »).";
}

// The port matters only for a missing capability, and the lockdown text only under a lockdown. The
// returned text follows a sentence that already ends with a space.
std::string advice(RefusalCause cause, std::string_view lockdown, PortAddress port)
{
    switch (cause) {
    case RefusalCause::MissingCapability:
        return "Le noyau n'ouvre les ports d'entrée-sortie qu'à un programme doté de la"
               " capacité CAP_SYS_RAWIO, et seul le lanceur lecport la reçoit. Démarrez le"
               " programme par la commande lecport, en étant membre du groupe lecport"
               " (adduser VOTRE_NOM lecport, puis ouvrez une nouvelle session). Dans un"
               " arbre de compilation : make grant-port-access."
            + keyboardControllerAdvice(port);
    // Becoming root would not help here, so the text points to the kernel's own drivers: Comedi
    // for ports B and C, the input layer for the keyboard port. It pairs the first entry of kPorts
    // with kKeyboardData, so reordering that table would make the message wrong.
    case RefusalCause::KernelLockdown:
        return "Le noyau est verrouillé (lockdown « " + std::string(activeLockdown(lockdown))
            + " »), le plus souvent parce que la machine a démarré en Secure Boot. Il refuse"
              " alors les ports d'entrée-sortie à tout programme, même à root. Les ports B et C"
              " du 8255 restent lisibles par le pilote Comedi du noyau, sans aucun droit"
              " particulier : "
            + comedi::attachAdvice(comedi::kFirstDevice) + " « " + std::string(kPorts[0].name) + " » ("
            + portName(kKeyboardData)
            + ") se lit, lui, par la couche d'entrée du noyau, qui lit"
              " elle-même le contrôleur du clavier : c'est le réglage par défaut (« "
            + std::string(kKeyboardKey) + " = " + std::string(kInputLayerRoute) + " » dans "
            + std::string(kSettingsFile) + ").";
    case RefusalCause::NoPortPermissions:
        return "Ce noyau est compilé sans les permissions de ports d'entrée-sortie"
               " (CONFIG_X86_IOPL_IOPERM). Aucun programme, même lancé par root, ne peut y"
               " lire un port. Démarrez un noyau qui les a, comme celui de Debian.";
    // Leaves the switch for the general sentence below, which gives no remedy because the cause is
    // unknown.
    case RefusalCause::Unexplained:
        break;
    }
    return "Le noyau refuse l'accès aux ports d'entrée-sortie à ce programme.";
}

} // namespace

// EPERM alone is ambiguous, since a missing capability and a lockdown both produce it; the
// lockdown setting decides between them.
RefusalCause iopermRefusalCause(int error, std::string_view lockdown)
{
    switch (error) {
    case EPERM: {
        const auto active = activeLockdown(lockdown);
        // An empty mode, as when the setting could not be read, counts as no lockdown. So "[none]
        // integrity" gives MissingCapability and "none [integrity]" gives KernelLockdown.
        return active.empty() || active == "none" ? RefusalCause::MissingCapability : RefusalCause::KernelLockdown;
    }
    // The system call itself is absent from this kernel, so no privilege could make it succeed.
    case ENOSYS:
        return RefusalCause::NoPortPermissions;
    default:
        return RefusalCause::Unexplained;
    }
}

// The raw error name is kept in the text beside the advice, so an unexplained refusal can still be
// identified.
std::string iopermRefusal(PortAddress port, int error, std::string_view lockdown)
{
    return "Accès au port " + portName(port) + " refusé (ioperm() a répondu " + errorName(error) + "). "
        + advice(iopermRefusalCause(error, lockdown), lockdown, port);
}

// Used when the instruction faults again after ioperm() succeeded, so there is no error number to
// report.
std::string refusalDespiteGrant(PortAddress port)
{
    return "Accès au port " + portName(port)
        + " refusé : ioperm() l'a accordé, mais le processeur refuse encore l'instruction.";
}

std::string windowsRefusal(bool output, PortAddress port)
{
    return std::string(output ? "OUT vers le port " : "IN depuis le port ") + portName(port)
        + " refusé : STATUS_PRIVILEGED_INSTRUCTION. Windows ne laisse une application utiliser"
          " les ports d'entrée-sortie que si un pilote de ports les lui ouvre.";
}

std::string noPortInstructions(PortAddress port)
{
    return "Accès au port " + portName(port) + " impossible : ce processeur n'a pas d'instructions d'entrée-sortie.";
}

} // namespace lecport
