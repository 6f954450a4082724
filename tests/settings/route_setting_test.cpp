// SPDX-License-Identifier: MIT
//
// The setting that chooses the way to the 8255, from the settings file and
// the option, and what a bad one becomes: a bus that still reads "Clavier".
#include "port/port_table.h"
#include "settings/route_setting.h"
#include "settings/routed_bus.h"
#include "support/fake_bus.h"
#include "support/fake_comedi.h"
#include "support/program_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lecport {
namespace {

namespace fs = std::filesystem;
using settings::DirectRoute;
using settings::InvalidRoute;
using settings::Route;

struct SettingCase {
    const char* name;
    std::optional<std::string> file; // the settings file's text; none: no file
    std::vector<std::string> options;
    Route expected;

    friend void PrintTo(const SettingCase& row, std::ostream* out) { *out << row.name; }
};

// A settings file of the test's own, and the window program's arguments.
class SettingsFile : public ::testing::Test {
protected:
    Route chosen(const std::optional<std::string>& text, const std::vector<std::string>& options)
    {
        if (text)
            std::ofstream(file()) << *text;
        std::vector<std::string> arguments{"lecport-window"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return settings::chooseRoute(arguments, file());
    }

    std::string file() const { return (scratch.path() / "lecport.conf").string(); }

    support::ScratchFolder scratch;
};

class RouteSetting : public SettingsFile, public ::testing::WithParamInterface<SettingCase> {};

// The file's routes name the file's path: the table says only the line.
Route onLine(const char* device, std::optional<unsigned> subdevice, int line)
{
    return comedi::Route{device, subdevice, "ligne " + std::to_string(line)};
}

TEST_P(RouteSetting, isTheRouteItSays)
{
    const auto& row = GetParam();
    Route expected = row.expected;
    if (auto* throughComedi = std::get_if<comedi::Route>(&expected);
        throughComedi && throughComedi->origin.starts_with("ligne"))
        throughComedi->origin = file() + ", " + throughComedi->origin;

    const Route route = chosen(row.file, row.options);

    if (const auto* invalid = std::get_if<InvalidRoute>(&route))
        FAIL() << "invalid: " << invalid->reason;
    EXPECT_TRUE(route == expected);
}

const comedi::Route kFromTheOption{"/dev/comedi2", std::nullopt, "l'option --8255"};

// A comment line, then the setting, in exactly the size a file may have.
std::string ofTheLargestSize()
{
    const std::string setting = "\n8255 = /dev/comedi0\n";
    return std::string(settings::kLargestSettingsFile - setting.size(), '#') + setting;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RouteSetting,
    ::testing::Values(
        SettingCase{"noFile", std::nullopt, {}, DirectRoute{}},
        SettingCase{"direct", "8255 = direct\n", {}, DirectRoute{}},
        SettingCase{"device", "8255 = /dev/comedi0\n", {}, onLine("/dev/comedi0", std::nullopt, 1)},
        SettingCase{"deviceWithSubdevice", "8255 = /dev/comedi0:2\n", {}, onLine("/dev/comedi0", 2u, 1)},
        SettingCase{"commentsAndBlankLines", "# lecport\n\n   \n  # 8255 = direct\n\t8255\t=\t/dev/comedi1  \n",
                    {}, onLine("/dev/comedi1", std::nullopt, 5)},
        SettingCase{"theLastLineSaysLast", "8255 = /dev/comedi0\n8255 = direct", {}, DirectRoute{}},
        SettingCase{"optionOverridesTheFile", "8255 = direct\n", {"--8255", "/dev/comedi2"}, kFromTheOption},
        SettingCase{"optionOverridesABadFile", "8254 = nothing\n", {"--8255=/dev/comedi2"}, kFromTheOption},
        SettingCase{"optionGivenLastIsTaken", std::nullopt, {"--8255", "/dev/comedi0", "--8255", "direct"},
                    DirectRoute{}},
        SettingCase{"otherOptionsAreTheToolkits", "8255 = /dev/comedi0\n", {"-platform", "offscreen"},
                    onLine("/dev/comedi0", std::nullopt, 1)},
        SettingCase{"fileOfTheLargestSize", ofTheLargestSize(), {}, onLine("/dev/comedi0", std::nullopt, 2)},
        SettingCase{"commentAfterTheValue", "8255 = /dev/comedi0    # the device's first 8255 subdevice\n", {},
                    onLine("/dev/comedi0", std::nullopt, 1)},
        SettingCase{"commentAfterATab", "8255 = direct\t# as installed\n", {}, DirectRoute{}},
        SettingCase{"byteOrderMark", "\xEF\xBB\xBF" "8255 = /dev/comedi0\n", {}, onLine("/dev/comedi0", std::nullopt, 1)},
        SettingCase{"windowsLineEnds", "# lecport\r\n8255 = /dev/comedi0:2\r\n", {}, onLine("/dev/comedi0", 2u, 2)}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadSettingCase {
    const char* name;
    std::string file;
    std::vector<std::string> options;
    std::vector<std::string> mentions; // besides what is accepted

    friend void PrintTo(const BadSettingCase& row, std::ostream* out) { *out << row.name; }
};

class BadRouteSetting : public SettingsFile, public ::testing::WithParamInterface<BadSettingCase> {};

// What the reading's error box will say: where, what, and what is accepted.
TEST_P(BadRouteSetting, namesWhereAndWhatIsAccepted)
{
    const auto& row = GetParam();

    const Route route = chosen(row.file, row.options);

    const auto* invalid = std::get_if<InvalidRoute>(&route);
    ASSERT_TRUE(invalid) << "the setting was taken";
    std::vector<std::string> mentions = row.mentions;
    for (auto& mention : mentions)
        if (mention.starts_with(", ligne"))
            mention = file() + mention;
    mentions.insert(mentions.end(), {"« direct »", "/dev/comedi0", "/dev/comedi0:2"});
    for (const auto& mention : mentions)
        EXPECT_NE(invalid->reason.find(mention), std::string::npos) << "no \"" << mention << "\" in: "
                                                                     << invalid->reason;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BadRouteSetting,
    ::testing::Values(
        BadSettingCase{"unknownKey", "# a comment\n8254 = direct\n", {}, {", ligne 2", "« 8254 »", "« 8255 »"}},
        BadSettingCase{"badValue", "8255 = comedi0\n", {}, {", ligne 1", "« comedi0 »"}},
        BadSettingCase{"emptyValue", "8255 =\n", {}, {", ligne 1", "n'a pas de valeur"}},
        BadSettingCase{"noEqualsSign", "8255 /dev/comedi0\n", {}, {", ligne 1", "« 8255 /dev/comedi0 »"}},
        BadSettingCase{"badOption", "8255 = direct\n", {"--8255", "directe"}, {"l'option --8255", "« directe »"}},
        BadSettingCase{"optionWithoutValue", "8255 = direct\n", {"--8255"}, {"l'option --8255 attend une valeur"}},
        BadSettingCase{"colonWithoutSubdevice", "8255 = /dev/comedi0:\n", {}, {", ligne 1", "« /dev/comedi0: »"}},
        BadSettingCase{"subdeviceTooLarge", "8255 = /dev/comedi0:4294967296\n", {},
                       {", ligne 1", "« /dev/comedi0:4294967296 »", "4294967296"}},
        BadSettingCase{"nulByte", std::string("8255 = /dev/comedi0\0x\n", 22), {}, {", ligne 1", "octet nul"}},
        BadSettingCase{"optionWithNulByte", "8255 = direct\n", {std::string("--8255=/dev/comedi0\0x", 22)},
                       {"l'option --8255", "octet nul"}},
        BadSettingCase{"badLineBeforeAGoodOne", "8255 = bogus\n8255 = direct\n", {}, {", ligne 1", "« bogus »"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnreadableCase {
    const char* name;
    void (*make)(const fs::path& file);
    const char* cause;

    friend void PrintTo(const UnreadableCase& row, std::ostream* out) { *out << row.name; }
};

class UnreadableSettingsFile : public SettingsFile, public ::testing::WithParamInterface<UnreadableCase> {};

// Only a regular file of a setting's size is read: anything else at the
// path is refused, at once, without waiting for a writer or reading without
// end.
TEST_P(UnreadableSettingsFile, isRefusedAndNamed)
{
    GetParam().make(file());

    const Route route = settings::routeFromFile(file());

    const auto* invalid = std::get_if<InvalidRoute>(&route);
    ASSERT_TRUE(invalid) << "it was taken";
    for (const std::string& mention : {file() + " ne peut pas être lu", std::string(GetParam().cause),
                                       std::string("« direct »")})
        EXPECT_NE(invalid->reason.find(mention), std::string::npos) << "no \"" << mention << "\" in: "
                                                                     << invalid->reason;
}

// A file of comments just over the size a setting may have.
void writeTooLarge(const fs::path& file)
{
    std::ofstream(file) << std::string(settings::kLargestSettingsFile, '#') << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableSettingsFile,
    ::testing::Values(
        UnreadableCase{"folder", [](const fs::path& file) { fs::create_directory(file); }, "un dossier"},
        UnreadableCase{"namedPipe", [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); },
                       "un tube nommé"},
        UnreadableCase{"device", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
                       "un périphérique"},
        UnreadableCase{"tooLarge", writeTooLarge, "plus de 64 Kio"}),
    [](const auto& info) { return std::string(info.param.name); });

// A bad setting refuses the 8255 at its first access, with its reason, and
// leaves "Clavier" on the direct bus.
TEST(RoutedBus, badSettingRefusesThe8255AndKeepsClavier)
{
    std::vector<std::string> log;
    support::FakeBus direct;
    support::FakeComedi library(log);
    settings::RoutedBus routed(InvalidRoute{"the reason"}, direct, library);

    try {
        routed.bus().write(kControlRegister, kModeWord);
        FAIL() << "the mode word went out";
    } catch (const settings::SettingError& error) {
        EXPECT_STREQ(error.what(), "Réglage du 8255 invalide.");
        EXPECT_EQ(error.reason(), "the reason");
    }
    EXPECT_THROW(routed.bus().read(kPorts[1].address), settings::SettingError);
    direct.script(kPorts[0].address, {0x1E});
    EXPECT_EQ(routed.bus().read(kPorts[0].address), 0x1E);
    EXPECT_EQ(direct.accesses(), (std::vector{support::readOf(kPorts[0].address, 0x1E)}));
    EXPECT_TRUE(log.empty());
}

TEST(RoutedBus, directRouteIsTheDirectBus)
{
    std::vector<std::string> log;
    support::FakeBus direct;
    support::FakeComedi library(log);
    settings::RoutedBus routed(DirectRoute{}, direct, library);

    EXPECT_EQ(&routed.bus(), &direct);
}

} // namespace
} // namespace lecport
