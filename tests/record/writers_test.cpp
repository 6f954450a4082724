// SPDX-License-Identifier: MIT
//
// The three ways a recording is written, each exactly: what a person, a
// spreadsheet and a waveform viewer get for a known sequence of changes.
#include "port/renderings.h"
#include "record/formats.h"
#include "record/writers.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lecport {
namespace {

using namespace std::chrono;
using record::Change;

// A writer's output, and where each of its records ends.
class StringOutput final : public record::Output {
public:
    void write(std::string_view part) override { text += part; }
    // Notes the offset just past the record, so the number of entries is the number of records,
    // however many lines or writes each one took.
    void recordComplete() override { ends.push_back(text.size()); }

    std::string text;
    std::vector<std::size_t> ends;
};

constexpr int kClavier = 0;
constexpr int kPortB = 1;
constexpr int kPortC = 2;

// 2026-12-16 20:04:05.123456 UTC, 21:04:05.123456 in the test's time zone.
const record::WallTime kStart = record::WallTime(seconds(1797451445)) + microseconds(123456);

// Both clocks of a change come from one offset, so they cannot disagree: 1500 µs after the start
// is .123456 + .001500, written as .124956.
Change at(microseconds since, int port, PortValue value, bool first = false)
{
    return {since, kStart + since, port, value, first};
}

// A pass over Port B and Port C, both bytes in one change.
Change atBoth(microseconds since, PortValue portB, PortValue portC, bool first = false)
{
    // Port B goes in the change's own fields and Port C in the second ones. The order matters to
    // the writers' expected output, where Port B comes first.
    Change change{since, kStart + since, kPortB, portB, first};
    change.secondPort = kPortC;
    change.secondValue = portC;
    return change;
}

// The same change, where the trigger numbered number fired.
Change fired(Change change, unsigned long long number)
{
    change.trigger = number;
    return change;
}

// An empty name stands for no TZ at all, and the variable is removed. The call to tzset after it
// makes the C library take up the new value, as local times would otherwise still be free to use
// the zone read before.
void setTimeZone(const std::string& zone)
{
#if defined(_WIN32)
    _putenv_s("TZ", zone.c_str());
    _tzset();
#else
    if (zone.empty())
        unsetenv("TZ");
    else
        setenv("TZ", zone.c_str(), 1);
    tzset();
#endif
}

// Gives each test a fixed time zone and a fresh output. Tests build a writer on that output and
// then compare its text; as a member of the fixture, it outlives the writer, which is local to the
// test's body.
class Writers : public ::testing::Test {
protected:
    // Central European Time without summer time, whatever the machine's
    // zone: one hour ahead of UTC.
    void SetUp() override
    {
        // The value is copied because setting TZ may invalidate the pointer getenv returned. With
        // TZ unset the copy stays empty, and the tear-down unsets it again.
        if (const char* zone = std::getenv("TZ"))
            savedZone_ = zone;
        // In a POSIX zone the sign counts westward, so -1 is one hour east of Greenwich, ahead of
        // UTC.
        setTimeZone("CET-1");
    }
    void TearDown() override { setTimeZone(savedZone_); }

    // Takes a writer through its whole life in the order it needs: begin once, the changes in
    // order of time, then end with the time of the stop. The result is all the output holds, the
    // header included.
    std::string written(record::Writer& writer, const std::vector<Change>& changes, microseconds end)
    {
        writer.begin();
        for (const Change& change : changes)
            writer.change(change);
        writer.end(end);
        return output.text;
    }

    StringOutput output;

private:
    std::string savedZone_;
};

TEST_F(Writers, textIsTheWindowsFourFieldsWithTheTimeAndThePort)
{
    const auto writer = record::textWriter(output);

    // The character field follows the byte: 0x07 is shown as its control picture, 0xE9 as é, and
    // 0x00 as nothing, which leaves the two separators side by side as four spaces. The stop at
    // 3000 µs adds no line to a text.
    EXPECT_EQ(written(*writer,
                      {at(0us, kPortB, 0x41, true), at(1500us, kPortB, 0x07), at(2000us, kPortB, 0x00),
                       at(2500us, kPortB, 0xE9)},
                      3000us),
              "2026-12-16 21:04:05.123456  Port B  65  A  01000001  41\n"
              "2026-12-16 21:04:05.124956  Port B  7  \u2407  00000111  07\n"
              "2026-12-16 21:04:05.125456  Port B  0    00000000  00\n"
              "2026-12-16 21:04:05.125956  Port B  233  é  11101001  E9\n");
    // One record for each change, the stop not being one.
    EXPECT_EQ(output.ends.size(), 4u);
}

struct CsvCase {
    const char* name;
    PortValue value;
    // The quoting is part of the expectation: a lone quote becomes four characters, two for the
    // quote doubled and two around it.
    const char* character; // as the CSV field holds it
    // The exclusive or of the two bytes, in binary: 0x2C against 0x41 is 0x6D, so 01101101.
    const char* changed; // from 0x41

    friend void PrintTo(const CsvCase& row, std::ostream* out) { *out << row.name; }
};

class CsvRows : public Writers, public ::testing::WithParamInterface<CsvCase> {};

// RFC 4180: a header row, fields that hold a comma or a quote quoted, the
// quote doubled; the bits that changed since the value before.
TEST_P(CsvRows, holdTheFieldsQuotedAsTheyMustBe)
{
    const auto& row = GetParam();
    const auto writer = record::csvWriter(output);

    // The first change is there to give the tested value something to differ from, and its own row
    // ends with the changed bits empty.
    written(*writer, {at(0us, kPortC, 0x41, true), at(1250us, kPortC, row.value)}, 2000us);

    // Rows end in a carriage return and a line feed. The time is local with its offset from UTC,
    // and the seconds count from the start of the recording with six decimals, so 1250 µs is
    // 0.001250.
    EXPECT_EQ(output.text,
              std::string("heure,secondes,port,décimal,caractère,binaire,hexadécimal,bits changés\r\n"
                          "2026-12-16T21:04:05.123456+01:00,0.000000,Port C,65,A,01000001,41,\r\n"
                          "2026-12-16T21:04:05.124706+01:00,0.001250,Port C,")
                  + std::to_string(row.value) + "," + row.character + "," + renderBinary(row.value) + ","
                  + renderHex(row.value) + "," + row.changed + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Values, CsvRows,
                         ::testing::Values(CsvCase{"comma", 0x2C, "\",\"", "01101101"},
                                           CsvCase{"quote", 0x22, "\"\"\"\"", "01100011"},
                                           CsvCase{"letter", 0x43, "C", "00000010"},
                                           CsvCase{"nothingForZero", 0x00, "", "01000001"},
                                           CsvCase{"controlPicture", 0x0A, "\u240A", "01001011"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reading's first value changes nothing: no bits there.
TEST_F(Writers, csvFirstValueOfEachReadingHasNoChangedBits)
{
    const auto writer = record::csvWriter(output);

    // Port B's first value equals Clavier's before it, and its second reading starts at 0x1E after
    // 0x9E. Both leave the field empty, so neither another port's byte nor an earlier reading's is
    // compared with. Only 0x1E to 0x9E within one reading gives bits: 0x80, so 10000000.
    written(*writer,
            {at(0us, kClavier, 0x1E, true), at(10us, kPortB, 0x1E, true), at(20us, kPortB, 0x9E),
             at(30us, kPortB, 0x1E, true)},
            40us);

    EXPECT_NE(output.text.find(",Clavier,30,\u241E,00011110,1E,\r\n"), std::string::npos) << output.text;
    EXPECT_NE(output.text.find("0.000010,Port B,30,\u241E,00011110,1E,\r\n"), std::string::npos) << output.text;
    EXPECT_NE(output.text.find(",Port B,158,ž,10011110,9E,10000000\r\n"), std::string::npos) << output.text;
    EXPECT_NE(output.text.find("0.000030,Port B,30,\u241E,00011110,1E,\r\n"), std::string::npos)
        << "a second reading's first value changes nothing either:\n"
        << output.text;
}

// The date is the start in local time, cut to whole seconds. The version comes from the build's
// own macro, so the expected text follows it without being edited.
const char* const kVcdHeader = "$date\n\t2026-12-16 21:04:05\n$end\n$version\n\tlecport " LECPORT_VERSION "\n$end\n";

// Each wire's identifier is one printable character, counted up from "!" in ASCII order, so PB0 to
// PB7 are "!" to "(". Whatever is declared next starts at ")". Only the timescale varies between
// the tests.
std::string portBScope(const char* timescale)
{
    return std::string("$timescale ") + timescale
        + " $end\n$scope module Port_B $end\n"
          "$var wire 1 ! PB0 $end\n$var wire 1 \" PB1 $end\n$var wire 1 # PB2 $end\n$var wire 1 $ PB3 $end\n"
          "$var wire 1 % PB4 $end\n$var wire 1 & PB5 $end\n$var wire 1 ' PB6 $end\n$var wire 1 ( PB7 $end\n"
          "$upscope $end\n$enddefinitions $end\n";
}

// One-bit wires only, as Debian 12's PulseView reads them: #0 with
// $dumpvars, then only the wires that changed, at strictly increasing
// times, and the stop's.
TEST_F(Writers, vcdHasEightWiresAndOnlyTheirChanges)
{
    const auto writer = record::vcdWriter(output, {{kPortB}, kStart, record::Timescale::OneMicrosecond});

    // 0x41 has bits 0 and 6 set, so the dump has ones on "!" and "'". Going to 0x43 raises bit 1
    // alone, and going to 0x03 drops bit 6 alone, so each time has a single line. The stop is a
    // bare time, which lets a viewer show how long the last value held.
    written(*writer, {at(0us, kPortB, 0x41, true), at(1000us, kPortB, 0x43), at(1010us, kPortB, 0x03)}, 2000us);

    EXPECT_EQ(output.text,
              std::string(kVcdHeader) + portBScope("1 us")
                  + "#0\n$dumpvars\n1!\n0\"\n0#\n0$\n0%\n0&\n1'\n0(\n$end\n"
                    "#1000\n1\"\n#1010\n0'\n#2000\n");
}

struct VcdTickCase {
    const char* name;
    std::vector<Change> changes; // after 0x00 at 0
    microseconds end;
    const char* written; // after the first value's $dumpvars
    // Counts the changes that led to no time of their own in the file. Three changes in one tick
    // with one result written are 2 merged; two that cancel out, with nothing written, are 2 as
    // well.
    unsigned long long merged;

    friend void PrintTo(const VcdTickCase& row, std::ostream* out) { *out << row.name; }
};

class VcdTicks : public Writers, public ::testing::WithParamInterface<VcdTickCase> {};

// At 1 ms a tick: each tick holds the value at its end, at its own time,
// never later; what it merged is counted.
TEST_P(VcdTicks, holdTheValueAtTheirEnd)
{
    const auto& row = GetParam();
    const auto writer = record::vcdWriter(output, {{kPortB}, kStart, record::Timescale::OneMillisecond});
    // A common first value puts all eight wires at 0 in the dump, so a row has to list only what
    // follows it.
    std::vector<Change> changes{at(0us, kPortB, 0x00, true)};
    changes.insert(changes.end(), row.changes.begin(), row.changes.end());

    written(*writer, changes, row.end);

    EXPECT_EQ(output.text,
              std::string(kVcdHeader) + portBScope("1 ms") + "#0\n$dumpvars\n0!\n0\"\n0#\n0$\n0%\n0&\n0'\n0(\n$end\n"
                  + row.written);
    EXPECT_EQ(writer->merged(), row.merged);
}

// A time falls in the tick of its whole milliseconds: 5999 µs is in tick 5 and 6000 µs in tick 6,
// so two changes 1 µs apart can both be kept. The bytes 0x01, 0x03, 0x02 within tick 5 end as
// 0x02, so only PB1 is written. A stop at 5500 µs would be tick 5 again, already used, and moves
// to 6 to keep the times strictly increasing.
INSTANTIATE_TEST_SUITE_P(
    Changes, VcdTicks,
    ::testing::Values(
        VcdTickCase{"changesWithinATickGiveItsValueAtItsEnd",
                    {at(5000us, kPortB, 0x01), at(5010us, kPortB, 0x03), at(5020us, kPortB, 0x02)},
                    8000us,
                    "#5\n1\"\n#8\n",
                    2},
        VcdTickCase{
            "pulseWithinATickIsNotWritten", {at(5000us, kPortB, 0x01), at(5990us, kPortB, 0x00)}, 8000us, "#8\n", 2},
        VcdTickCase{"changesInTicksOfTheirOwnKeepTheirTimes",
                    {at(5999us, kPortB, 0x01), at(6000us, kPortB, 0x00), at(7500us, kPortB, 0x01)},
                    9000us,
                    "#5\n1!\n#6\n0!\n#7\n1!\n#9\n",
                    0},
        VcdTickCase{"stopOnTheLastChangesTickComesATickOn", {at(5000us, kPortB, 0x01)}, 5500us, "#5\n1!\n#6\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A change is written once its tick is over, by the time that passes,
// without waiting for the next change or the end.
TEST_F(Writers, vcdWritesAHeldChangeOnceItsTickIsOver)
{
    const auto writer = record::vcdWriter(output, {{kPortB}, kStart, record::Timescale::OneMillisecond});
    writer->begin();
    writer->change(at(0us, kPortB, 0x00, true));
    writer->change(at(5000us, kPortB, 0x01));
    // Tick 5 runs from 5000 µs up to, but not including, 6000 µs. Until then another change could
    // still replace the value held, so the writer tells the time from which it is free to write
    // it.
    ASSERT_EQ(writer->heldUntil(), std::optional<nanoseconds>(6ms));

    // Neither a further change nor the end is given to the writer, so the time passing is all that
    // can bring the held change out.
    writer->timePassed(5999us);
    EXPECT_EQ(output.text.find("#5\n"), std::string::npos) << "written before its tick was over";
    writer->timePassed(6000us);

    EXPECT_TRUE(output.text.ends_with("#5\n1!\n")) << output.text;
    // Nothing is held once it is written, so there is no time left to wait for.
    EXPECT_EQ(writer->heldUntil(), std::nullopt);
}

TEST_F(Writers, vcdScopesEachPortWithItsOwnLines)
{
    const auto writer = record::vcdWriter(output, {{kClavier, kPortC}, kStart, record::Timescale::TenMicroseconds});

    // Identifiers run on across the ports: Clavier takes "!" to "(" and Port C takes ")" to "0",
    // so the "0" before PC7 is a name and not a value. At 10 µs a tick, 100 µs is #10. Port C's
    // first value comes there, and its wires at 0 are written too.
    written(*writer, {at(0us, kClavier, 0x80, true), at(100us, kPortC, 0x01, true)}, 200us);

    for (const char* declared : {"$timescale 10 us $end", "$scope module Clavier $end\n$var wire 1 ! D0 $end",
                                 "$var wire 1 ( D7 $end\n$upscope $end\n$scope module Port_C $end\n$var wire 1 ) PC0",
                                 "$var wire 1 0 PC7 $end", "#10\n1)\n0*\n"})
        EXPECT_NE(output.text.find(declared), std::string::npos) << declared << " not in:\n" << output.text;
}

TEST_F(Writers, textSaysATriggerOnALineAfterItsChange)
{
    const auto writer = record::textWriter(output);

    // The trigger's line repeats the time of its change and follows it directly, before the next
    // change.
    written(*writer, {at(0us, kPortB, 0x00, true), fired(at(1500us, kPortB, 0x08), 1), at(2000us, kPortB, 0x00)},
            3000us);

    EXPECT_EQ(output.text,
              "2026-12-16 21:04:05.123456  Port B  0    00000000  00\n"
              "2026-12-16 21:04:05.124956  Port B  8  \u2408  00001000  08\n"
              "2026-12-16 21:04:05.124956  déclenchement 1\n"
              "2026-12-16 21:04:05.125456  Port B  0    00000000  00\n");
    EXPECT_EQ(output.ends.size(), 3u) << "a trigger's line is one record with its change's";
}

TEST_F(Writers, csvMarksEachTriggerInAColumnOfItsOwnWhereOneIsArmed)
{
    // The last argument adds the trigger's column, to the header and to every row, whether a
    // trigger fired there or not. All rows thus keep the same number of fields.
    const auto writer = record::csvWriter(output, {}, true);

    written(*writer,
            {at(0us, kPortB, 0x00, true), fired(at(1500us, kPortB, 0x08), 1), fired(at(2000us, kPortB, 0x00), 2)},
            3000us);

    EXPECT_EQ(output.text,
              "heure,secondes,port,décimal,caractère,binaire,hexadécimal,bits changés,déclenchement\r\n"
              "2026-12-16T21:04:05.123456+01:00,0.000000,Port B,0,,00000000,00,,\r\n"
              "2026-12-16T21:04:05.124956+01:00,0.001500,Port B,8,\u2408,00001000,08,00001000,1\r\n"
              "2026-12-16T21:04:05.125456+01:00,0.002000,Port B,0,,00000000,00,00001000,2\r\n");
}

TEST_F(Writers, textShowsBothPortsOfAPassSideBySide)
{
    const auto writer = record::textWriter(output);

    // Port B's byte is the same in both passes and is written in full each time: a line shows the
    // state of both ports, not only what changed.
    written(*writer, {atBoth(0us, 0x41, 0x00, true), fired(atBoth(1500us, 0x41, 0x08), 1)}, 3000us);

    EXPECT_EQ(output.text,
              "2026-12-16 21:04:05.123456  Port B  65  A  01000001  41  Port C  0    00000000  00\n"
              "2026-12-16 21:04:05.124956  Port B  65  A  01000001  41  Port C  8  \u2408  00001000  08\n"
              "2026-12-16 21:04:05.124956  déclenchement 1\n");
}

TEST_F(Writers, csvGivesEachPortReadTogetherItsOwnColumns)
{
    const auto writer = record::csvWriter(output, {}, true, {kPortB, kPortC});

    // Changed bits are worked out for each port apart. A byte that stayed as it was gives
    // 00000000, while a first value gives an empty field, so the two can be told apart. In the
    // last pass 0x41 to 0x40 and 0x08 to 0x09 each change bit 0.
    written(*writer, {atBoth(0us, 0x41, 0x00, true), fired(atBoth(1500us, 0x41, 0x08), 1), atBoth(2000us, 0x40, 0x09)},
            3000us);

    EXPECT_EQ(output.text,
              "heure,secondes,décimal Port B,caractère Port B,binaire Port B,hexadécimal Port B,bits changés Port B,"
              "décimal Port C,caractère Port C,binaire Port C,hexadécimal Port C,bits changés Port C,déclenchement\r\n"
              "2026-12-16T21:04:05.123456+01:00,0.000000,65,A,01000001,41,,0,,00000000,00,,\r\n"
              "2026-12-16T21:04:05.124956+01:00,0.001500,65,A,01000001,41,00000000,8,\u2408,00001000,08,00001000,1\r\n"
              "2026-12-16T21:04:05.125456+01:00,0.002000,64,@,01000000,40,00000001,9,\u2409,00001001,09,00000001,"
              "\r\n");
}

TEST_F(Writers, vcdWritesBothPortsOfAPassAtOneTimeEachInItsScope)
{
    const auto writer = record::vcdWriter(output, {{kPortB, kPortC}, kStart, record::Timescale::OneMicrosecond});

    written(*writer, {atBoth(0us, 0x00, 0xFF, true), atBoth(10us, 0x01, 0xFE), atBoth(20us, 0x01, 0x7E)}, 30us);

    // Port B's eight zeros, then Port C's eight ones. The closing "10" is a 1 on the wire named
    // "0", and the "00" expected at #20 is that wire, PC7, falling as 0xFE becomes 0x7E.
    const std::string dumped = "$dumpvars\n0!\n0\"\n0#\n0$\n0%\n0&\n0'\n0(\n1)\n1*\n1+\n1,\n1-\n1.\n1/\n10\n$end\n";
    EXPECT_NE(output.text.find("$scope module Port_C $end\n$var wire 1 ) PC0 $end"), std::string::npos) << output.text;
    EXPECT_TRUE(output.text.ends_with("#0\n" + dumped + "#10\n1!\n0)\n#20\n00\n#30\n")) << output.text;
}

struct VcdTriggerCase {
    const char* name;
    std::vector<Change> changes;
    microseconds end;
    // Up already in the dump only when the trigger fired at the very first value.
    const char* dumped; // the trigger's wire in $dumpvars
    const char* written; // after $dumpvars

    friend void PrintTo(const VcdTriggerCase& row, std::ostream* out) { *out << row.name; }
};

class VcdTriggers : public Writers, public ::testing::WithParamInterface<VcdTriggerCase> {};

// At 1 ms a tick, the trigger's wire, ")" after Port B's eight, is up for
// the tick a trigger fired in.
TEST_P(VcdTriggers, pulseAWireOfTheirOwnATickLong)
{
    const auto& row = GetParam();
    // The last option declares the trigger's wire. It has a scope of its own after the port's, so
    // the port's identifiers are the same with it as without.
    const auto writer = record::vcdWriter(output, {{kPortB}, kStart, record::Timescale::OneMillisecond, true});

    written(*writer, row.changes, row.end);

    EXPECT_EQ(output.text,
              std::string(kVcdHeader)
                  + "$timescale 1 ms $end\n$scope module Port_B $end\n"
                    "$var wire 1 ! PB0 $end\n$var wire 1 \" PB1 $end\n$var wire 1 # PB2 $end\n$var wire 1 $ PB3 $end\n"
                    "$var wire 1 % PB4 $end\n$var wire 1 & PB5 $end\n$var wire 1 ' PB6 $end\n$var wire 1 ( PB7 $end\n"
                    "$upscope $end\n$scope module lecport $end\n$var wire 1 ) declenchement $end\n$upscope $end\n"
                    "$enddefinitions $end\n#0\n$dumpvars\n0!\n0\"\n0#\n0$\n0%\n0&\n0'\n0(\n"
                  + row.dumped + "$end\n" + row.written);
}

// The fall needs a time of its own where no change gives one: fired in tick 5, the wire falls at
// #6 even if the next change is at #9. Triggers in ticks 5 and 6 keep it up without a second rise,
// and it falls at #7. A stop at 6000 µs finds #6 taken by the fall and moves to #7. Where PB0
// rises and falls within tick 5, its pulse vanishes but the trigger's stays.
INSTANTIATE_TEST_SUITE_P(
    Triggers, VcdTriggers,
    ::testing::Values(
        VcdTriggerCase{"fallsATickOnBeforeALaterChange",
                       {at(0us, kPortB, 0x00, true), fired(at(5000us, kPortB, 0x01), 1), at(9000us, kPortB, 0x00)},
                       10000us,
                       "0)\n",
                       "#5\n1!\n1)\n#6\n0)\n#9\n0!\n#10\n"},
        VcdTriggerCase{"fallsWithTheChangeOfTheNextTick",
                       {at(0us, kPortB, 0x00, true), fired(at(5000us, kPortB, 0x01), 1), at(6000us, kPortB, 0x00)},
                       10000us,
                       "0)\n",
                       "#5\n1!\n1)\n#6\n0!\n0)\n#10\n"},
        VcdTriggerCase{
            "staysUpThroughTriggersInTicksThatFollow",
            {at(0us, kPortB, 0x00, true), fired(at(5000us, kPortB, 0x01), 1), fired(at(6000us, kPortB, 0x00), 2)},
            10000us,
            "0)\n",
            "#5\n1!\n1)\n#6\n0!\n#7\n0)\n#10\n"},
        VcdTriggerCase{
            "upFromTheFirstValue", {fired(at(0us, kPortB, 0x00, true), 1)}, 10000us, "1)\n", "#1\n0)\n#10\n"},
        VcdTriggerCase{"fallsBeforeTheEndAfterTheLastChange",
                       {at(0us, kPortB, 0x00, true), fired(at(5000us, kPortB, 0x01), 1)},
                       6000us,
                       "0)\n",
                       "#5\n1!\n1)\n#6\n0)\n#7\n"},
        VcdTriggerCase{"keptWhereAPulseWithinItsTickIsNot",
                       {at(0us, kPortB, 0x00, true), fired(at(5000us, kPortB, 0x01), 1), at(5500us, kPortB, 0x00)},
                       10000us,
                       "0)\n",
                       "#5\n1)\n#6\n0)\n#10\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each format of the table: found by its name and by its file's suffix in
// any case, and its writer the format's own (a VCD begins with $date, a CSV
// with its header, text with nothing before the first change).
TEST_F(Writers, everyFormatOfTheTableIsFoundAndWritesItsOwn)
{
    // Indexed with at() below, so a format added to the table without a line here throws and fails
    // the test.
    const std::map<record::Format, std::string> begins{
        {record::Format::Text, ""}, {record::Format::Csv, "heure,"}, {record::Format::Vcd, "$date"}};
    for (const record::FormatRow& row : record::formats()) {
        StringOutput made;
        std::string upper(row.suffix);
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char may hold.
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

        // Only begin is called, so what is compared is what a writer puts out before its first
        // change.
        row.makeWriter(made, {{kPortB}, kStart, record::Timescale::OneMicrosecond, {}})->begin();

        // Addresses are compared, not contents: each lookup has to lead to the table's own row and
        // not to a copy of it.
        EXPECT_EQ(record::formatNamed(row.name), &row) << row.name;
        EXPECT_EQ(record::formatOfFile("recording" + upper), &row) << row.name;
        EXPECT_EQ(&record::formatRow(row.format), &row) << row.name;
        // Every text starts with an empty string, so the first half alone would accept anything
        // from the text writer. The second half asks that the output be empty exactly where
        // nothing is expected.
        EXPECT_TRUE(made.text.starts_with(begins.at(row.format))
                    && (made.text.empty() == begins.at(row.format).empty()))
            << row.name << ": " << made.text;
    }
    // An unknown name or suffix gives a null pointer and no default format, so a caller has to
    // check before using the row.
    EXPECT_EQ(record::formatNamed("json"), nullptr);
    EXPECT_EQ(record::formatOfFile("recording.json"), nullptr);
}

} // namespace
} // namespace lecport
