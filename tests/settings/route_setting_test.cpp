// SPDX-License-Identifier: MIT
//
// The settings that choose the ways to the 8255 and to "Clavier", from the
// settings file and the options, and what a bad one becomes: a bus that
// refuses those ports with the reason and still reads the others.
#include "port/port_table.h"
#include "port/renderings.h"
#include "settings/route_setting.h"
#include "settings/routed_bus.h"
#include "support/fake_bus.h"
#include "support/fake_comedi.h"
#include "support/fake_input.h"
#include "support/program_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace lecport {
namespace {

namespace fs = std::filesystem;
using settings::DirectRoute;
using settings::InputLayerRoute;
using settings::InvalidRoute;
using settings::KeyboardRoute;
using settings::Route;
using settings::Routes;
using Log = std::vector<std::string>;

// Checks how a settings file and command-line options become the two routes, one for the 8255 and
// one for the keyboard, and what a bus built on those routes then does. The first tests write a
// file in a scratch folder, call chooseRoutes or routesFromFile, and compare the route, or look
// for expected phrases in the reason of an InvalidRoute. The last ones hand ready-made routes to a
// RoutedBus over fakes and compare the bytes or errors of each port with the calls the fakes
// logged. The tables hold the cases, and the fixtures share SettingsFile for the path and the
// argument list.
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
    // Writes the file only when there is a text: std::nullopt leaves the path empty of any file,
    // while an empty string still creates one. Both routes come back, and each test picks the one
    // it is about.
    Routes chosen(const std::optional<std::string>& text, const std::vector<std::string>& options)
    {
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and the file closed before chooseRoutes opens it.
        if (text)
            std::ofstream(file()) << *text;
        // The program's name takes the first place, as in argv, and the options follow it.
        std::vector<std::string> arguments{"lecport-window"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return settings::chooseRoutes(arguments, file());
    }

    std::string file() const { return (scratch.path() / "lecport.conf").string(); }

    // GoogleTest builds a new fixture for each test, so a row does not find the file of the row
    // before it.
    support::ScratchFolder scratch;
};

// SettingsFile already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class RouteSetting : public SettingsFile, public ::testing::WithParamInterface<SettingCase> {};

// The file's routes name the file's path: the table says only the line.
Route onLine(const char* device, std::optional<unsigned> subdevice, int line)
{
    return comedi::Route{device, subdevice, "ligne " + std::to_string(line)};
}

TEST_P(RouteSetting, isTheRouteItSays)
{
    const auto& row = GetParam();
    // A copy, because the parameter is const and the origin may still need the file's path, known
    // only once the fixture exists.
    Route expected = row.expected;
    // Only an origin that starts with "ligne" is completed: "ligne 5" becomes the path, a comma
    // and "ligne 5". The origin of kFromTheOption names the option instead and stays as it is, and
    // a DirectRoute has no origin to complete.
    if (auto* throughComedi = std::get_if<comedi::Route>(&expected);
        throughComedi && throughComedi->origin.starts_with("ligne"))
        throughComedi->origin = file() + ", " + throughComedi->origin;

    const Route route = chosen(row.file, row.options).eightTwoFiveFive;

    // FAIL leaves the test here and prints the reason, which tells more than the failed comparison
    // below would.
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
        SettingCase{"commentsAndBlankLines",
                    "# lecport\n\n   \n  # 8255 = direct\n\t8255\t=\t/dev/comedi1  \n",
                    {},
                    onLine("/dev/comedi1", std::nullopt, 5)},
        SettingCase{"theLastLineSaysLast", "8255 = /dev/comedi0\n8255 = direct", {}, DirectRoute{}},
        SettingCase{"optionOverridesTheFile", "8255 = direct\n", {"--8255", "/dev/comedi2"}, kFromTheOption},
        SettingCase{"optionOverridesABadFile", "8254 = nothing\n", {"--8255=/dev/comedi2"}, kFromTheOption},
        SettingCase{
            "optionGivenLastIsTaken", std::nullopt, {"--8255", "/dev/comedi0", "--8255", "direct"}, DirectRoute{}},
        SettingCase{"otherOptionsAreTheToolkits",
                    "8255 = /dev/comedi0\n",
                    {"-platform", "offscreen"},
                    onLine("/dev/comedi0", std::nullopt, 1)},
        SettingCase{"fileOfTheLargestSize", ofTheLargestSize(), {}, onLine("/dev/comedi0", std::nullopt, 2)},
        SettingCase{"commentAfterTheValue",
                    "8255 = /dev/comedi0    # the device's first 8255 subdevice\n",
                    {},
                    onLine("/dev/comedi0", std::nullopt, 1)},
        SettingCase{"commentAfterATab", "8255 = direct\t# as installed\n", {}, DirectRoute{}},
        SettingCase{"byteOrderMark",
                    "\xEF\xBB\xBF"
                    "8255 = /dev/comedi0\n",
                    {},
                    onLine("/dev/comedi0", std::nullopt, 1)},
        SettingCase{"windowsLineEnds", "# lecport\r\n8255 = /dev/comedi0:2\r\n", {}, onLine("/dev/comedi0", 2u, 2)}),
    [](const auto& info) { return std::string(info.param.name); });

// A setting that must be refused, for either route: the 8255 and keyboard tests both use this
// type. The file is a plain string here, so each row writes one.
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

    const Route route = chosen(row.file, row.options).eightTwoFiveFive;

    const auto* invalid = std::get_if<InvalidRoute>(&route);
    // Fatal, since the pointer is dereferenced below and is null for any other kind of route.
    ASSERT_TRUE(invalid) << "the setting was taken";
    std::vector<std::string> mentions = row.mentions;
    // A mention such as ", ligne 2" gets the file's path put before it, so the path and the line
    // must stand together in the reason, not merely both appear.
    for (auto& mention : mentions)
        if (mention.starts_with(", ligne"))
            mention = file() + mention;
    // These three are added to each row: whatever the mistake, the reason must show the accepted
    // forms, direct, a device, and a device with its subdevice.
    mentions.insert(mentions.end(), {"« direct »", "/dev/comedi0", "/dev/comedi0:2"});
    for (const auto& mention : mentions)
        EXPECT_NE(invalid->reason.find(mention), std::string::npos)
            << "no \"" << mention << "\" in: " << invalid->reason;
}

// 4294967296 is 2^32, one more than a 32-bit unsigned holds, so it must be refused rather than
// wrap to 0. In nulByte the length 22 is given because a string built from the bare literal would
// stop at the NUL: 19 characters, the NUL, the x and the newline. In badLineBeforeAGoodOne the
// later good line does not hide the bad one, unlike two good lines, where the last wins.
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
        BadSettingCase{"subdeviceTooLarge",
                       "8255 = /dev/comedi0:4294967296\n",
                       {},
                       {", ligne 1", "« /dev/comedi0:4294967296 »", "4294967296"}},
        BadSettingCase{"nulByte", std::string("8255 = /dev/comedi0\0x\n", 22), {}, {", ligne 1", "octet nul"}},
        BadSettingCase{"optionWithNulByte",
                       "8255 = direct\n",
                       {std::string("--8255=/dev/comedi0\0x", 22)},
                       {"l'option --8255", "octet nul"}},
        BadSettingCase{"badLineBeforeAGoodOne", "8255 = bogus\n8255 = direct\n", {}, {", ligne 1", "« bogus »"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnreadableCase {
    const char* name;
    // Puts something at the path that is not a readable settings file. A plain function pointer is
    // enough, as the lambdas in the table capture nothing.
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
    // Runs instead of chosen(), which can only write ordinary text files.
    GetParam().make(file());

    const Routes routes = settings::routesFromFile(file());

    // Both routes must be refused: a file that cannot be read leaves neither setting known, so
    // neither may fall back to its default.
    const auto* eightTwoFiveFive = std::get_if<InvalidRoute>(&routes.eightTwoFiveFive);
    const auto* keyboard = std::get_if<InvalidRoute>(&routes.keyboard);
    ASSERT_TRUE(eightTwoFiveFive && keyboard) << "it was taken";
    // The same three phrases suit both reasons, since "direct" is an accepted value of both
    // settings.
    for (const auto* invalid : {eightTwoFiveFive, keyboard})
        for (const std::string& mention :
             {file() + " ne peut pas être lu", std::string(GetParam().cause), std::string("« direct »")})
            EXPECT_NE(invalid->reason.find(mention), std::string::npos)
                << "no \"" << mention << "\" in: " << invalid->reason;
}

// A file of comments just over the size a setting may have.
void writeTooLarge(const fs::path& file)
{
    // The '#' characters alone fill the limit and the newline is the one byte over. With
    // ofTheLargestSize this pins both sides of the boundary.
    std::ofstream(file) << std::string(settings::kLargestSettingsFile, '#') << "\n";
}

// The link to /dev/zero must be reported as a device, so the check looks at what the link leads
// to. The ASSERT_EQ in the pipe's lambda returns from that lambda only; the test body goes on
// after it, with the failure recorded.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableSettingsFile,
    ::testing::Values(UnreadableCase{"folder", [](const fs::path& file) { fs::create_directory(file); }, "un dossier"},
                      UnreadableCase{"namedPipe",
                                     [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); },
                                     "un tube nommé"},
                      UnreadableCase{"device", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
                                     "un périphérique"},
                      UnreadableCase{"tooLarge", writeTooLarge, "plus de 64 Kio"}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of SettingCase for the keyboard. Its route is a different type, with the input
// layer as a choice where the 8255 has Comedi, and it carries no origin to complete with a path.
struct KeyboardCase {
    const char* name;
    std::optional<std::string> file;
    std::vector<std::string> options;
    KeyboardRoute expected;

    friend void PrintTo(const KeyboardCase& row, std::ostream* out) { *out << row.name; }
};

class KeyboardSetting : public SettingsFile, public ::testing::WithParamInterface<KeyboardCase> {};

TEST_P(KeyboardSetting, isTheRouteItSays)
{
    const auto& row = GetParam();

    const KeyboardRoute route = chosen(row.file, row.options).keyboard;

    if (const auto* invalid = std::get_if<InvalidRoute>(&route))
        FAIL() << "invalid: " << invalid->reason;
    EXPECT_TRUE(route == row.expected);
}

// With no file, or no "clavier" line in it, the keyboard goes through the input layer, where the
// 8255 would go direct. A bad value for the 8255 spoils only its own route: "8255 = bogus" still
// lets "clavier = direct" through. As for the 8255, the option wins over the file, even over a
// value the file could not have had.
INSTANTIATE_TEST_SUITE_P(
    Settings, KeyboardSetting,
    ::testing::Values(
        KeyboardCase{"noFile", std::nullopt, {}, InputLayerRoute{}},
        KeyboardCase{"noLine", "8255 = /dev/comedi0\n", {}, InputLayerRoute{}},
        KeyboardCase{"inputLayer", "clavier = input\n", {}, InputLayerRoute{}},
        KeyboardCase{"direct", "# the processor's IN\nclavier = direct   # with the status check\n", {}, DirectRoute{}},
        KeyboardCase{"badEightTwoFiveFiveLeavesIt", "8255 = bogus\nclavier = direct\n", {}, DirectRoute{}},
        KeyboardCase{"optionOverridesTheFile", "clavier = input\n", {"--clavier", "direct"}, DirectRoute{}},
        KeyboardCase{"optionWithEqualsSign", "clavier = direct\n", {"--clavier=input"}, InputLayerRoute{}},
        KeyboardCase{"optionOverridesABadValue", "clavier = evdev\n", {"--clavier", "direct"}, DirectRoute{}}),
    [](const auto& info) { return std::string(info.param.name); });

class BadKeyboardSetting : public SettingsFile, public ::testing::WithParamInterface<BadSettingCase> {};

TEST_P(BadKeyboardSetting, namesWhereAndWhatIsAccepted)
{
    const auto& row = GetParam();

    const KeyboardRoute route = chosen(row.file, row.options).keyboard;

    const auto* invalid = std::get_if<InvalidRoute>(&route);
    // Stops the test before the null pointer is used.
    ASSERT_TRUE(invalid) << "the setting was taken";
    std::vector<std::string> mentions = row.mentions;
    for (auto& mention : mentions)
        if (mention.starts_with(", ligne"))
            mention = file() + mention;
    // Besides the two accepted values, each reason must name the input group and 0x0064, the
    // address that the direct keyboard route reads as kKeyboardStatus in the bus tests below.
    mentions.insert(mentions.end(), {"« input »", "« direct »", "groupe input", "0x0064"});
    for (const auto& mention : mentions)
        EXPECT_NE(invalid->reason.find(mention), std::string::npos)
            << "no \"" << mention << "\" in: " << invalid->reason;
}

// An unknown key differs from a bad value: it refuses the keyboard too, although the line for the
// 8255 is good and no "clavier" line is wrong. Values are matched with their case, so "Direct" is
// refused where "direct" is taken.
INSTANTIATE_TEST_SUITE_P(
    Settings, BadKeyboardSetting,
    ::testing::Values(
        BadSettingCase{"badValue", "clavier = evdev\n", {}, {", ligne 1", "« evdev »"}},
        BadSettingCase{"badValueBeforeAGoodOne", "clavier = bogus\nclavier = direct\n", {}, {", ligne 1"}},
        BadSettingCase{"emptyValue", "clavier =\n", {}, {", ligne 1", "n'a pas de valeur"}},
        BadSettingCase{"unknownKeyRefusesBoth",
                       "8255 = direct\nkeyboard = input\n",
                       {},
                       {", ligne 2", "« keyboard »", "« clavier »"}},
        BadSettingCase{"badOption", "clavier = input\n", {"--clavier", "Direct"}, {"l'option --clavier", "« Direct »"}},
        BadSettingCase{"optionWithoutValue", "", {"--clavier"}, {"l'option --clavier attend une valeur"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RoutedCase {
    const char* name;
    // The 8255's route comes first and the keyboard's second, the reverse of the two expected
    // readings below.
    Routes routes;
    // What reading each port gives: its byte, or the error's message.
    std::string clavier;
    std::string portB;
    Log calls; // what the fakes were asked
    Log direct; // what went through the processor's instructions

    friend void PrintTo(const RoutedCase& row, std::ostream* out) { *out << row.name; }
};

class RoutedBusFor : public ::testing::TestWithParam<RoutedCase> {};

// Turns a reading into text so that one table column can hold either outcome: the byte 0x1E gives
// "0x1E", a refusal gives its message. An exception of another type is not caught and fails the
// test.
std::string readingOf(PortBus& bus, PortAddress port)
{
    try {
        return "0x" + renderHex(bus.read(port));
    } catch (const PortAccessError& error) {
        return error.what();
    }
}

// Each port takes its own route, and a refused one leaves the other.
TEST_P(RoutedBusFor, eachPortTakesItsRoute)
{
    const auto& row = GetParam();
    Log calls;
    support::FakeBus direct;
    // The direct keyboard route reads the status before the data, so the status needs a script
    // too: an unscripted port of FakeBus answers 0xFF.
    direct.script(kKeyboardStatus, {0x00});
    direct.script(kPorts[0].address, {0x1E});
    direct.script(kPorts[1].address, {0x41});
    // Both fakes write to the one log, so it also shows the order of calls between Comedi and the
    // input layer.
    support::FakeComedi comedilib(calls);
    support::FakeInput inputs(calls);
    settings::RoutedBus routed(row.routes, {direct, comedilib, inputs});

    // The log is compared whole, so it covers the construction of the bus, this call and the two
    // reads after it.
    routed.bus().beginReading();
    // The keyboard is read before port B, and the table's expected accesses follow that order.
    EXPECT_EQ(readingOf(routed.bus(), kPorts[0].address), row.clavier);
    EXPECT_EQ(readingOf(routed.bus(), kPorts[1].address), row.portB);
    EXPECT_EQ(calls, row.calls);
    Log accesses;
    // Compared as text, so that a mismatch prints the traffic in readable form.
    for (const auto& access : direct.accesses())
        accesses.push_back(toString(access));
    EXPECT_EQ(accesses, row.direct);
}

const comedi::Route kComedi{"/dev/comedi0", std::nullopt, "ici"};

// The lists also prove what was not touched. With a bad 8255 setting there is no access to 0x0241,
// and with a bad keyboard setting neither 0x0064 nor 0x0060 is read. With the input layer and
// Comedi, nothing goes through the direct bus.
INSTANTIATE_TEST_SUITE_P(Routes, RoutedBusFor,
                         ::testing::Values(RoutedCase{"bothDirect",
                                                      {DirectRoute{}, DirectRoute{}},
                                                      "0x1E",
                                                      "0x41",
                                                      {},
                                                      {"R 0x0064 0x00", "R 0x0060 0x1E", "R 0x0241 0x41"}},
                                           RoutedCase{"inputLayerAndComedi",
                                                      {kComedi, InputLayerRoute{}},
                                                      "0x00",
                                                      "0x00",
                                                      {"list", "open /dev/input/event0", "take 0", "open /dev/comedi0",
                                                       "subdevices", "bits 1"},
                                                      {}},
                                           RoutedCase{"bad8255KeepsTheKeyboard",
                                                      {InvalidRoute{"why"}, DirectRoute{}},
                                                      "0x1E",
                                                      "Réglage du 8255 invalide.",
                                                      {},
                                                      {"R 0x0064 0x00", "R 0x0060 0x1E"}},
                                           RoutedCase{"badKeyboardKeepsThe8255",
                                                      {DirectRoute{}, InvalidRoute{"why"}},
                                                      "Réglage du clavier invalide.",
                                                      "0x41",
                                                      {},
                                                      {"R 0x0241 0x41"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused route gives its setting's reason.
TEST(RoutedBus, badSettingRefusesWithItsReason)
{
    Log calls;
    support::FakeBus direct;
    support::FakeComedi comedilib(calls);
    support::FakeInput inputs(calls);
    settings::RoutedBus routed({InvalidRoute{"the 8255's reason"}, InvalidRoute{"the keyboard's reason"}},
                               {direct, comedilib, inputs});

    // The control register stands for the 8255's route and the keyboard's data port for the other.
    // The two reasons differ, so an error carrying the wrong setting's reason is caught.
    for (const auto& [port, reason] :
         {std::pair{kControlRegister, "the 8255's reason"}, std::pair{kKeyboardData, "the keyboard's reason"}}) {
        try {
            // Tries a write, where the table above only reads: a refused route must refuse both.
            routed.bus().write(port, kModeWord);
            // Not fatal, so the second port is still tried.
            ADD_FAILURE() << "a byte went out to " << port;
        } catch (const settings::SettingError& error) {
            EXPECT_EQ(error.reason(), reason);
        }
    }
    // The exception alone would not show that the byte was held back; the empty list of accesses
    // does.
    EXPECT_TRUE(direct.accesses().empty());
}

} // namespace
} // namespace lecport
