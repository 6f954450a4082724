// SPDX-License-Identifier: MIT
#include "direct/refusal.h"
#include "port/port_table.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

namespace lecport {
namespace {

// Checks the refusal texts and causes from plain arguments: an errno, a lockdown text, a port. One
// table feeds the same answer to iopermRefusalCause() and iopermRefusal(), so the cause and the
// message given for it are checked together and cannot drift apart. Two further tests vary the
// port or the direction instead, for the keyboard setting and the Windows wording. Messages are
// matched by literal French fragments, so the words around them may change but the fragments may
// not.
struct CauseCase {
    const char* name;
    int error;
    // The bracketed word is the mode in force: with EPERM, "[none]" leaves the cause at
    // MissingCapability, while "[integrity]" or "[confidentiality]" makes it KernelLockdown.
    const char* lockdown;
    RefusalCause cause;
    // What the details must say: the kernel's answer and what to do.
    std::vector<std::string> mentions;

    friend void PrintTo(const CauseCase& row, std::ostream* out) { *out << row.name; }
};

class IopermRefusal : public ::testing::TestWithParam<CauseCase> {};

TEST_P(IopermRefusal, namesTheCauseAndTheRemedy)
{
    const auto& row = GetParam();
    EXPECT_EQ(iopermRefusalCause(row.error, row.lockdown), row.cause);

    const std::string details = iopermRefusal(0x0243, row.error, row.lockdown);
    EXPECT_NE(details.find("Accès au port 0x0243 refusé"), std::string::npos) << details;
    // Each fragment is searched for on its own, so their order in the message is free, and a
    // missing one does not hide the next.
    for (const auto& mention : row.mentions)
        EXPECT_NE(details.find(mention), std::string::npos) << "no \"" << mention << "\" in: " << details;
}

// Shared by both MissingCapability rows, which must therefore give the same remedy.
const std::vector<std::string> kCapabilityRemedy{"EPERM", "CAP_SYS_RAWIO", "groupe lecport", "adduser",
                                                 "make grant-port-access"};

// The errno is weighed before the lockdown: ENOSYS stays NoPortPermissions even with "[integrity]"
// in force. Errors other than EPERM and ENOSYS are Unexplained, and one without a name, such as
// 4095, must still appear as its number. Row names become test names, so they must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, IopermRefusal,
    ::testing::Values(CauseCase{"missingCapability", EPERM, "[none] integrity confidentiality\n",
                                RefusalCause::MissingCapability, kCapabilityRemedy},
                      CauseCase{"missingCapabilityWithoutLockdownFile", EPERM, "", RefusalCause::MissingCapability,
                                kCapabilityRemedy},
                      CauseCase{"integrityLockdown",
                                EPERM,
                                "none [integrity] confidentiality\n",
                                RefusalCause::KernelLockdown,
                                {"EPERM", "verrouillé", "« integrity »", "Secure Boot", "Comedi", "modprobe comedi",
                                 "comedi_config /dev/comedi0 8255 0x0240",
                                 "« 8255 = /dev/comedi0 » dans " LECPORT_SETTINGS_FILE, "iocard",
                                 "« Clavier » (0x0060)", "couche d'entrée du noyau", "« clavier = input »"}},
                      CauseCase{"confidentialityLockdown",
                                EPERM,
                                "none integrity [confidentiality]\n",
                                RefusalCause::KernelLockdown,
                                {"« confidentiality »", "Secure Boot"}},
                      CauseCase{"kernelWithoutPortPermissions",
                                ENOSYS,
                                "",
                                RefusalCause::NoPortPermissions,
                                {"ENOSYS", "CONFIG_X86_IOPL_IOPERM", "même lancé par root"}},
                      CauseCase{"kernelWithoutPortPermissionsIsNoLockdown",
                                ENOSYS,
                                "none [integrity] confidentiality\n",
                                RefusalCause::NoPortPermissions,
                                {"CONFIG_X86_IOPL_IOPERM"}},
                      CauseCase{"otherAnswer", EINVAL, "", RefusalCause::Unexplained, {"EINVAL", "refuse"}},
                      CauseCase{"unnamedAnswer", 4095, "", RefusalCause::Unexplained, {"errno 4095"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The launcher opens the keyboard controller only where the settings file
// says so: a refusal of its ports says that, and of no other.
TEST(IopermRefusal, ofTheKeyboardControllerNamesItsSetting)
{
    const std::string setting = "« clavier = direct »";
    // Both loops pass the same error and lockdown text, so only the port can make the setting
    // appear or not.
    for (const PortAddress port : kKeyboardControllerPorts) {
        const std::string details = iopermRefusal(port, EPERM, "");
        EXPECT_NE(details.find(setting), std::string::npos) << details;
    }
    for (const PortAddress port : kEightTwoFiveFivePorts)
        EXPECT_EQ(iopermRefusal(port, EPERM, "").find(setting), std::string::npos) << portName(port);
}

TEST(WindowsRefusal, namesTheInstructionThePortAndTheDriver)
{
    // The flag picks the direction: false words the refusal as an IN from the port, true as an OUT
    // to it.
    const std::string in = windowsRefusal(false, 0x0241);
    EXPECT_NE(in.find("IN depuis le port 0x0241"), std::string::npos) << in;
    EXPECT_NE(in.find("STATUS_PRIVILEGED_INSTRUCTION"), std::string::npos) << in;
    EXPECT_NE(in.find("pilote de ports"), std::string::npos) << in;
    EXPECT_NE(windowsRefusal(true, 0x0243).find("OUT vers le port 0x0243"), std::string::npos);
}

} // namespace
} // namespace lecport
