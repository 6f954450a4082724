// SPDX-License-Identifier: MIT
//
// The 8255 through Comedi, with a recording fake in comedilib's place: the
// polling's whole conversation, down to each call that is a system call.
#include "comedi/comedi_bus.h"
#include "comedi/comedilib.h"
#include "polling/port_polling.h"
#include "port/port_table.h"
#include "support/failed_reading.h"
#include "support/fake_bus.h"
#include "support/fake_comedi.h"
#include "support/fake_view.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

namespace lecport {
namespace {

using comedi::ComediError;
using support::FakeBus;
using support::FakeComedi;
using support::FakeView;
using Log = std::vector<std::string>;

// The selector's positions: a test puts one in view.index to choose the port a reading polls, and
// the same number indexes kPorts for that port's address.
constexpr int kClavier = 0;
constexpr int kPortB = 1;
constexpr int kPortC = 2;
// Port A, B and C answer different bytes: bits 0-7, 8-15, 16-23.
constexpr std::uint32_t kBits = 0x00'43'42'41;

// With no subdevice named, the bus has to look for the 8255 among the device's subdevices itself.
// The last field says where the setting was written, so that an error can point the user to it.
const comedi::Route kDevice{"/dev/comedi0", std::nullopt, "/etc/lecport.conf, ligne 3"};

// The four entries the view logs when one value is displayed, in the order it logs them, since
// whole logs are compared. Port B's 0x42 gives "decimal=66", "character=B", "binary=01000010",
// "hex=42".
Log shown(const char* decimal, const char* character, const char* binary, const char* hex)
{
    return {std::string("decimal=") + decimal, std::string("character=") + character, std::string("binary=") + binary,
            std::string("hex=") + hex};
}

// The two logs must be different objects: inserting a vector's own range into itself is undefined.
void append(Log& log, const Log& more)
{
    log.insert(log.end(), more.begin(), more.end());
}

// The view, the Comedi library and the other bus all write to one log, so a test can check the
// order of calls across the three and not only within each. A click on polling drives bus, which
// turns to library for the 8255 and to others for the keyboard port. Tests that need another route
// build their own bus on the same fakes.
class ComediBusTest : public ::testing::Test {
protected:
    ComediBusTest()
    {
        // The other bus is not built on the log as the two other fakes are; this hook adds each of
        // its accesses as text, such as "R 0x0060 0xFF".
        others.afterAccess = [this](const support::BusAccess& access) { log.push_back(toString(access)); };
        library.bits = kBits;
    }

    // A reading runs inside gobtnClick until it is stopped or fails, so the stop has to come from
    // within, at an events call. The count n starts at 1 and runs on from one reading to the next
    // on the same view. The pass after the stop is still made: stopping at call 2 gives the
    // starting read, then two events, each followed by a pass. A new call replaces the earlier
    // hook.
    void stopAtEventCall(int call)
    {
        view.onEvents = [this, call](int n) {
            if (n == call)
                polling.stopbtnClick();
        };
    }

    // The reading's error, which must be the Comedi route's.
    std::string failedReading() { return failedReading(polling); }
    // For a test that polls through its own bus; the shorter overload takes the fixture's polling.
    std::string failedReading(PortPolling& reading)
    {
        return support::failedReadingReason<ComediError>(reading, view, "Lecture du 8255 par Comedi impossible.");
    }

    // Declaration order matters: members are built from top to bottom and destroyed in reverse, so
    // the log outlives the fakes that write to it, and the bus outlives the polling that uses it.
    Log log;
    FakeBus others;
    FakeView view{log};
    FakeComedi library{log};
    comedi::ComediBus bus{others, library, kDevice};
    PortPolling polling{bus};
};

struct TrafficCase {
    const char* name;
    int index;
    Log shown;

    // GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure,
    // instead of the bytes of the struct.
    friend void PrintTo(const TrafficCase& row, std::ostream* out) { *out << row.name; }
};

class ComediTraffic : public ComediBusTest, public ::testing::WithParamInterface<TrafficCase> {};

// The device opened once, its 8255 found; then each mode word is every
// line's configuration as an input, by the driver's four direction groups,
// in the one call that reads the bits.
TEST_P(ComediTraffic, eachPassIsOneCallThatConfiguresAndReads)
{
    const auto& row = GetParam();
    view.index = row.index;
    stopAtEventCall(2);

    polling.gobtnClick(view);

    const std::string pass = "bits 1 input 0 8 16 20";
    Log expected{"selector off", "open /dev/comedi0", "subdevices", pass};
    append(expected, row.shown);
    // No display entries here: the bits have not changed since the first read, so the later passes
    // show nothing. The last pass follows the events call that took the stop.
    append(expected, {"events", pass, "events", pass, "selector on"});
    EXPECT_EQ(log, expected);
}

// Port B is bits 8-15 of kBits, 0x42 or 66, the letter B; port C is bits 16-23, 0x43 or 67, the
// letter C. The name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ports, ComediTraffic,
                         ::testing::Values(TrafficCase{"PortB", kPortB, shown("66", "B", "01000010", "42")},
                                           TrafficCase{"PortC", kPortC, shown("67", "C", "01000011", "43")}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pass over both ports is one call: its bits give Port B and Port C
// alike, each once; a port read again in the pass, as a change's show
// reads it, asks anew.
TEST_F(ComediBusTest, onePassOverBothPortsIsOneCall)
{
    bus.write(kControlRegister, kModeWord);
    const PortValue portB = bus.read(0x241);
    const PortValue portC = bus.read(0x242);
    // Port B's bits from the pass's call were already given once, so this read costs a second
    // call. That call carries no configuration, as no mode word came in between.
    const PortValue portBAgain = bus.read(0x241);
    // The next pass's mode word configures again, whatever was read.
    bus.write(kControlRegister, kModeWord);
    const PortValue portCNext = bus.read(0x242);

    EXPECT_EQ(std::vector<PortValue>({portB, portC, portBAgain, portCNext}),
              std::vector<PortValue>({0x42, 0x43, 0x42, 0x43}));
    // Five reads and mode words' worth of traffic in three bits calls: the first serves B and C,
    // the plain "bits 1" serves B again, and the last configures anew for C. The device is opened
    // and searched once for all of them.
    EXPECT_EQ(log,
              (Log{"open /dev/comedi0", "subdevices", "bits 1 input 0 8 16 20", "bits 1", "bits 1 input 0 8 16 20"}));
}

struct LeftAsOutputsCase {
    const char* name;
    int index;
    std::uint32_t outputs; // lines another program made outputs

    friend void PrintTo(const LeftAsOutputsCase& row, std::ostream* out) { *out << row.name; }
};

class LinesLeftAsOutputs : public ComediBusTest, public ::testing::WithParamInterface<LeftAsOutputsCase> {};

// As the mode word 0x9B does on the direct route: after the reading's first
// pass every line of the 8255 is an input, whichever group another program
// left as outputs, and the driver's last mode word says so.
TEST_P(LinesLeftAsOutputs, areInputsAfterTheFirstPass)
{
    const auto& row = GetParam();
    view.index = row.index;
    // Set before the reading starts, as if the other program had finished its work by then.
    library.outputs = row.outputs;
    stopAtEventCall(1);

    polling.gobtnClick(view);

    EXPECT_EQ(library.outputs, 0u) << std::hex << "outputs left: 0x" << library.outputs;
    // Fatal on purpose: back() on an empty vector is undefined.
    ASSERT_FALSE(library.modeWords.empty());
    // The cast makes the stream print a number, where a byte type would come out as a character.
    EXPECT_EQ(library.modeWords.back(), kModeWord)
        << std::hex << "last mode word: 0x" << unsigned{library.modeWords.back()};
}

// Mostly groups outside the port being read: configuring only the polled port's lines would still
// give the right value there, but would leave these as outputs. The last row is half of the polled
// port itself.
INSTANTIATE_TEST_SUITE_P(Groups, LinesLeftAsOutputs,
                         ::testing::Values(LeftAsOutputsCase{"portAWhilePortBIsRead", kPortB, 0x0000ff},
                                           LeftAsOutputsCase{"portCLowerHalfWhilePortBIsRead", kPortB, 0x0f0000},
                                           LeftAsOutputsCase{"portCUpperHalfWhilePortBIsRead", kPortB, 0xf00000},
                                           LeftAsOutputsCase{"portAWhilePortCIsRead", kPortC, 0x0000ff},
                                           LeftAsOutputsCase{"portBWhilePortCIsRead", kPortC, 0x00ff00},
                                           LeftAsOutputsCase{"portCUpperHalfWhilePortCIsRead", kPortC, 0xf00000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComediBusTest, clavierTakesTheOtherBusAndNeverTheDevice)
{
    view.index = kClavier;
    stopAtEventCall(1);

    polling.gobtnClick(view);

    // The whole log is compared, so an "open" or "subdevices" entry anywhere would fail the test:
    // choosing the keyboard must not need a Comedi device at all.
    Log expected{"selector off", "R 0x0060 0xFF"};
    append(expected, shown("255", "\xFF", "11111111", "FF"));
    append(expected, {"events", "R 0x0060 0xFF", "selector on"});
    EXPECT_EQ(log, expected);
}

TEST_F(ComediBusTest, namedSubdeviceIsTheOneRead)
{
    // Both subdevices have the 24 lines of an 8255, so the type and size cannot tell them apart.
    // Only the index 1 in the route, counted from 0, selects the second, and the log's "bits 1"
    // shows it.
    library.subdevices = {{comedi::kDigitalInputOutput, 24}, {comedi::kDigitalInputOutput, 24}};
    comedi::ComediBus named{others, library, {"/dev/comedi1", 1u, "l'option --8255"}};

    named.write(kControlRegister, kModeWord);
    EXPECT_EQ(named.read(kPorts[kPortB].address), 0x42);

    EXPECT_EQ(log, (Log{"open /dev/comedi1", "subdevices", "bits 1 input 0 8 16 20"}));
}

TEST_F(ComediBusTest, otherModeWordIsRefusedAndNothingIsAsked)
{
    try {
        bus.write(kControlRegister, 0x80);
        FAIL() << "0x80 was taken";
    } catch (const ComediError& error) {
        // The message has to give both the word refused and the one word accepted.
        EXPECT_NE(error.reason().find("0x80"), std::string::npos) << error.reason();
        EXPECT_NE(error.reason().find("0x9B"), std::string::npos) << error.reason();
    }
    // The refusal comes before the device is opened, not from the driver.
    EXPECT_TRUE(log.empty());
}

struct RefusedAccessCase {
    const char* name;
    PortAddress address;
    bool write;

    friend void PrintTo(const RefusedAccessCase& row, std::ostream* out) { *out << row.name; }
};

class RefusedComediAccess : public ComediBusTest, public ::testing::WithParamInterface<RefusedAccessCase> {};

// Never port A, and nothing the driver does not do: no port written, no
// control register read.
TEST_P(RefusedComediAccess, isRefusedAndNothingIsAsked)
{
    const auto& row = GetParam();
    // The value 0 plays no part in the check: the write is refused for its address.
    if (row.write)
        EXPECT_THROW(bus.write(row.address, 0), ComediError);
    else
        EXPECT_THROW(bus.read(row.address), ComediError);
    EXPECT_TRUE(log.empty());
}

INSTANTIATE_TEST_SUITE_P(Accesses, RefusedComediAccess,
                         ::testing::Values(RefusedAccessCase{"readPortA", kPpiBase, false},
                                           RefusedAccessCase{"readControlRegister", kControlRegister, false},
                                           RefusedAccessCase{"writePortB", kPorts[kPortB].address, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OpenFailureCase {
    const char* name;
    const char* device;
    int error;
    // Empty when the owner, group and mode of the device file cannot be learned; the advice then
    // has to do without a group's name.
    std::optional<devices::DeviceAccess> access;
    std::vector<std::string> mentions;
    // Texts that would mislead in this case, such as advice to join a group that may not open the
    // device either.
    std::vector<std::string> absent;

    friend void PrintTo(const OpenFailureCase& row, std::ostream* out) { *out << row.name; }
};

class ComediOpenFailure : public ComediBusTest, public ::testing::WithParamInterface<OpenFailureCase> {};

// The reading ends with the cause and what to do; the next one tries again.
TEST_P(ComediOpenFailure, endsTheReadingWithWhatToDo)
{
    const auto& row = GetParam();
    // The fixture's bus is bound to kDevice, while each row names its own device.
    comedi::ComediBus routed{others, library, {row.device, std::nullopt, "/etc/lecport.conf, ligne 3"}};
    PortPolling reading{routed};
    view.index = kPortB;
    library.openError = row.error;
    library.deviceAccess = row.access;

    const std::string reason = failedReading(reading);

    for (const auto& mention : row.mentions)
        EXPECT_NE(reason.find(mention), std::string::npos) << "no \"" << mention << "\" in: " << reason;
    for (const auto& mention : row.absent)
        EXPECT_EQ(reason.find(mention), std::string::npos) << "\"" << mention << "\" in: " << reason;
    EXPECT_TRUE(view.selectorEnabled);
    // The display still holds what it had before the reading: a failed open shows no value.
    EXPECT_EQ(view.decimal, "Bs10");

    // The same bus and polling are used again, so this checks that a failed open leaves nothing
    // behind that blocks the next one.
    library.openError.reset();
    // stopAtEventCall would stop the fixture's polling, not this one. Waiting for call 1 works
    // because the failed reading ended before its first events call; had it made one, the count
    // would already be past 1 and the loop would not stop.
    view.onEvents = [&reading](int n) {
        if (n == 1)
            reading.stopbtnClick();
    };
    reading.gobtnClick(view);
    EXPECT_EQ(view.decimal, "66");
}

// The mode is octal: 0660 lets the owner and the group read and write, so joining the group is
// enough to open the device.
const devices::DeviceAccess kLabGroupMayOpen{"root", "labo", 0660};

// The advice follows the mode as well as the error. With 0660 the user is told to join the group;
// with 0600 joining would not help, so that command must be absent. With the access unknown,
// GROUPE stands where the name would be. The row on /dev/comedi3 also forbids /dev/comedi0, which
// proves that the suggested command takes its path from the route.
INSTANTIATE_TEST_SUITE_P(
    Errors, ComediOpenFailure,
    ::testing::Values(
        OpenFailureCase{"notInTheGroup",
                        "/dev/comedi0",
                        EACCES,
                        kLabGroupMayOpen,
                        {"/dev/comedi0", "EACCES", "groupe labo", "adduser VOTRE_NOM labo", "nouvelle session"},
                        {"iocard"}},
        OpenFailureCase{"notPermitted",
                        "/dev/comedi0",
                        EPERM,
                        kLabGroupMayOpen,
                        {"/dev/comedi0", "EPERM", "adduser VOTRE_NOM labo"},
                        {}},
        OpenFailureCase{"groupMayNotOpenIt",
                        "/dev/comedi0",
                        EACCES,
                        devices::DeviceAccess{"root", "iocard", 0600},
                        {"/dev/comedi0", "EACCES", "root:iocard", "0600", "administrateur", "0660"},
                        {"adduser VOTRE_NOM iocard"}},
        OpenFailureCase{"ownerAloneMayOpenIt",
                        "/dev/comedi0",
                        EACCES,
                        devices::DeviceAccess{"alice", "iocard", 0600},
                        {"alice:iocard", "0600", "alice"},
                        {"adduser VOTRE_NOM iocard"}},
        OpenFailureCase{"accessUnknown",
                        "/dev/comedi0",
                        EACCES,
                        std::nullopt,
                        {"/dev/comedi0", "EACCES", "adduser VOTRE_NOM GROUPE"},
                        {}},
        OpenFailureCase{
            "noSuchDevice",
            "/dev/comedi0",
            ENOENT,
            std::nullopt,
            {"/dev/comedi0", "ENOENT", "n'est pas attaché", "comedi_config /dev/comedi0 8255 0x0240", "PCI"},
            {}},
        OpenFailureCase{"nothingAttached",
                        "/dev/comedi3",
                        ENODEV,
                        std::nullopt,
                        {"/dev/comedi3", "ENODEV", "comedi_config /dev/comedi3 8255 0x0240", "« 8255 = /dev/comedi3 »"},
                        {"/dev/comedi0"}},
        OpenFailureCase{
            "notAComediDevice", "/dev/comedi0", ENOTTY, std::nullopt, {"/dev/comedi0", "ENOTTY", "Comedilib"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// What the real library tells of a device every Linux system has.
TEST(Comedilib, tellsWhoMayOpenADevice)
{
    // The real class, not the fake: this test asks the machine it runs on.
    comedi::Comedilib library;

    const auto null = library.access("/dev/null");

    ASSERT_TRUE(null);
    EXPECT_EQ(null->owner, "root");
    EXPECT_EQ(null->group, "root");
    // Permission bits alone: the file type bits that stat puts in the same field for a character
    // device would make this comparison fail.
    EXPECT_EQ(null->mode, 0666u);
    EXPECT_FALSE(library.access("/dev/lecport-no-such-device"));
}

struct SubdeviceCase {
    const char* name;
    // Empty leaves the bus to search the device; a number must be used as given or refused.
    std::optional<unsigned> named;
    std::vector<comedi::Subdevice> subdevices;
    const char* mention;

    friend void PrintTo(const SubdeviceCase& row, std::ostream* out) { *out << row.name; }
};

class NoEightTwoFiveFive : public ComediBusTest, public ::testing::WithParamInterface<SubdeviceCase> {};

// What the setting said is named, with what it should say.
TEST_P(NoEightTwoFiveFive, endsTheReadingNamingTheSetting)
{
    const auto& row = GetParam();
    library.subdevices = row.subdevices;
    comedi::ComediBus routed{others, library, {"/dev/comedi0", row.named, "/etc/lecport.conf, ligne 3"}};
    PortPolling reading{routed};
    view.index = kPortC;

    try {
        reading.gobtnClick(view);
        FAIL() << "the reading did not fail";
    } catch (const ComediError& error) {
        // These hold for each row: where the setting is written, the row's own cause, the 24 lines
        // an 8255 must have, and an example of a device followed by its subdevice.
        for (const char* mention : {"/etc/lecport.conf, ligne 3", row.mention, "24 voies", "/dev/comedi0:2"})
            EXPECT_NE(error.reason().find(mention), std::string::npos)
                << "no \"" << mention << "\" in: " << error.reason();
    }
    EXPECT_TRUE(view.selectorEnabled);
    EXPECT_EQ(log.back(), "selector on");
}

// In the second row subdevice 1 would do, yet the named 0 is refused and not quietly replaced. The
// last row is the boundary: a device with one subdevice has only index 0, so 1 must already be
// reported as missing.
INSTANTIATE_TEST_SUITE_P(
    Subdevices, NoEightTwoFiveFive,
    ::testing::Values(
        SubdeviceCase{"noneOnTheDevice", std::nullopt, {{1, 16}, {comedi::kDigitalInputOutput, 8}}, "aucun 8255"},
        SubdeviceCase{"namedOneIsAnother", 0u, {{1, 16}, {comedi::kDigitalInputOutput, 24}}, "n'est pas un 8255"},
        SubdeviceCase{"namedOneIsMissing", 4u, {{comedi::kDigitalInputOutput, 24}}, "n'existe pas"},
        SubdeviceCase{"namedOneIsJustPastTheEnd", 1u, {{comedi::kDigitalInputOutput, 24}}, "n'existe pas"}),
    [](const auto& info) { return std::string(info.param.name); });

// Call 1 of the bits is the reading's start, each pass one more.
TEST_F(ComediBusTest, driverErrorAtAPassEndsTheReadingAndTheNextOneOpensAgain)
{
    view.index = kPortB;
    // The starting read and the first pass succeed, and the second pass fails. Two events calls
    // come before it, which is the count checked below.
    library.failingRead = 3;
    // Only a limit: if the error did not end the reading, the test would still finish, and fail,
    // instead of looping for ever.
    stopAtEventCall(10);

    const std::string reason = failedReading();

    EXPECT_NE(reason.find("Input/output error"), std::string::npos) << reason;
    EXPECT_EQ(view.eventCalls, 2);
    EXPECT_TRUE(view.selectorEnabled);
    EXPECT_EQ(view.decimal, "66");
    // The failing call is itself logged, then the device is closed before the selector comes back
    // on. That close is why the next reading has to open again.
    const Log end(log.end() - 4, log.end());
    EXPECT_EQ(end, (Log{"events", "bits 1 input 0 8 16 20", "close", "selector on"}));

    log.clear();
    // Puts the display back to its starting text, so that "66" below can only come from the second
    // reading.
    view.decimal = "Bs10";
    // The view's count goes on from the failed reading: 2 calls so far, so the stop comes at call
    // 3.
    stopAtEventCall(view.eventCalls + 1);
    polling.gobtnClick(view);
    // Entry 0 is "selector off", as the log was cleared. at() throws on a log that is too short,
    // where an index would be undefined.
    EXPECT_EQ(log.at(1), "open /dev/comedi0");
    EXPECT_EQ(view.decimal, "66");
}

struct DriverFailureCase {
    const char* name;
    int error;
    std::vector<std::string> mentions;

    friend void PrintTo(const DriverFailureCase& row, std::ostream* out) { *out << row.name; }
};

class ComediDriverFailure : public ComediBusTest, public ::testing::WithParamInterface<DriverFailureCase> {};

// A subdevice that another program has locked (comedi_lock) answers every
// instruction with EBUSY, or EACCES: that says who holds it, not that the
// driver refuses.
TEST_P(ComediDriverFailure, saysWhatHappened)
{
    const auto& row = GetParam();
    view.index = kPortC;
    // The first bits call fails, after the device was opened and its 8255 found, so the error is
    // the instruction's and not the open's.
    library.failingRead = 1;
    library.failingReadError = row.error;

    const std::string reason = failedReading();

    for (const auto& mention : row.mentions)
        EXPECT_NE(reason.find(mention), std::string::npos) << "no \"" << mention << "\" in: " << reason;
}

// EACCES must read differently here than in the open failures: there it led to advice on groups,
// here it names another program. The bus therefore has to choose its words by the step that failed
// as well as by the error.
INSTANTIATE_TEST_SUITE_P(
    Errors, ComediDriverFailure,
    ::testing::Values(
        DriverFailureCase{"ioError", EIO, {"/dev/comedi0", "refuse", "Comedilib"}},
        DriverFailureCase{"lockedByAnotherProgram", EBUSY, {"/dev/comedi0", "Un autre programme", "EBUSY"}},
        DriverFailureCase{"lockedAgainstThisOne", EACCES, {"/dev/comedi0", "Un autre programme", "EACCES"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lecport
