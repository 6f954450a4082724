// SPDX-License-Identifier: MIT
#include "port/port_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace lecport {
namespace {

// Pins down the port table: what a selector index looks up, the order of the entries, the ports
// the programs may be given and the mode word. The lookup rows go past both ends, to -2 and 3,
// because no selection and an unknown index differ: neither has an address, but -1 has an address
// text and the other two have none. The table's order is part of its contract, since the selector
// index is the position in it.
struct LookupCase {
    const char* name;
    int index;
    std::optional<PortAddress> address;
    std::optional<std::string_view> addressText;
    bool modeWord;

    friend void PrintTo(const LookupCase& row, std::ostream* out) { *out << row.name; }
};

class PortTable : public ::testing::TestWithParam<LookupCase> {};

TEST_P(PortTable, looksUpTheIndex)
{
    const auto& row = GetParam();
    EXPECT_EQ(portAddressAt(row.index), row.address);
    EXPECT_EQ(addressTextAt(row.index), row.addressText);
    EXPECT_EQ(needsModeWord(row.index), row.modeWord);
}

// Index 3 needs a mode word yet has no address, so a true there does not mean that the index names
// a port.
INSTANTIATE_TEST_SUITE_P(Table, PortTable,
                         ::testing::Values(LookupCase{"noSelection", -1, std::nullopt, "", false},
                                           LookupCase{"keyboard", 0, 0x0060, "60H", false},
                                           LookupCase{"portB", 1, 0x0241, "241H", true},
                                           LookupCase{"portC", 2, 0x0242, "242H", true},
                                           LookupCase{"pastTheEnd", 3, std::nullopt, std::nullopt, true},
                                           LookupCase{"belowNoSelection", -2, std::nullopt, std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PortTable, entriesAreInSelectorOrder)
{
    // Stops the test here if the size is wrong, before the indexing below could run past the end.
    ASSERT_EQ(kPorts.size(), 3u);
    EXPECT_EQ(kPorts[0].name, "Clavier");
    EXPECT_EQ(kPorts[1].name, "Port B");
    EXPECT_EQ(kPorts[2].name, "Port C");
}

// What the launcher may open to the window program: the 8255's ports B and
// C and its control register, never port A at 0x0240; the keyboard
// controller's data port and status register.
TEST(PortTable, programPortsAreThe8255sAndTheKeyboardControllers)
{
    EXPECT_EQ(std::vector<PortAddress>(kEightTwoFiveFivePorts.begin(), kEightTwoFiveFivePorts.end()),
              (std::vector<PortAddress>{0x0241, 0x0242, 0x0243}));
    EXPECT_EQ(std::vector<PortAddress>(kKeyboardControllerPorts.begin(), kKeyboardControllerPorts.end()),
              (std::vector<PortAddress>{0x0060, 0x0064}));
    const std::vector<PortAddress> ports(kProgramPorts.begin(), kProgramPorts.end());
    EXPECT_EQ(ports, (std::vector<PortAddress>{0x0060, 0x0064, 0x0241, 0x0242, 0x0243}));
    // An entry added to the selector without its port being added to the programs' list fails
    // here.
    for (const auto& entry : kPorts)
        EXPECT_NE(std::find(ports.begin(), ports.end(), entry.address), ports.end()) << entry.name;
}

TEST(PortTable, controlRegisterGetsAllInputsModeZero)
{
    EXPECT_EQ(kControlRegister, 0x0243);
    // Mode-set flag, both groups in mode 0, A, B and both halves of C input.
    EXPECT_EQ(kModeWord, 0x80 | 0x10 | 0x08 | 0x02 | 0x01);
}

} // namespace
} // namespace lecport
