/*
 * Checks, without an X server, how four-byte key names become scancodes. One test looks up single
 * names, another checks the lookup table itself, and a third writes the scancodes of a run of
 * names into a table indexed by keycode. Zero means "no scancode" in a lookup, while the table
 * writer leaves the entries of unknown names as they were.
 */
#include "session/xcb_keyboard.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>

namespace {

TEST(KeyboardMapTest, KeyNames)
{
    const struct {
        std::string name;  // four bytes, as the X server sends them
        std::uint32_t scancode;
    } cases[] = {
        {"AC01", 0x1E},
        {"RTRN", 0x1C},
        {"KPEN", 0x11C},
        {"LWIN", 0x15B},
        {"META", 0x15B},
        {"LMTA", 0x15B},
        {"AB00", 0x2A},
        {"I150", 0x5F},
        {"FK13", 0x64},
        {"FK24", 0x6F},
        {"VOL-", 0x12E},
        {"VOL+", 0x130},
        {"XFER", 0x79},
        {std::string("ESC\0", 4), 0x01},
        {std::string("UP\0\0", 4), 0x148},
        {"I248", 0},
        {std::string("esc\0", 4), 0},
        {"ESCX", 0},
        {std::string("\0ESC", 4), 0},
        {std::string(4, '\0'), 0},
    };
    for (const auto& c : cases) {
        // Names with NUL bytes need the explicit length in their constructor; a plain literal
        // would end at the first NUL and fail here.
        ASSERT_EQ(c.name.size(), 4u);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scancodeForXkbKeyName(c.name.data()), c.scancode);
    }
}

TEST(KeyboardMapTest, NameTableHasNoDuplicates)
{
    std::set<std::string> names;
    for (const XkbKeyNameScancode& row : XKB_KEY_NAME_SCANCODE_TABLE) {
        EXPECT_GE(std::strlen(row.name), 2u);
        EXPECT_LE(std::strlen(row.name), 4u);
        // A zero row could not be told from a name that is missing.
        EXPECT_NE(row.scancode, 0u) << row.name;
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
    }
    EXPECT_EQ(names.size(), 157u);
}

TEST(KeyboardMapTest, AppliesOnlyKeycodesInBothRanges)
{
    // A nonzero filler, so that a zero written for an unknown name shows up as a change.
    constexpr std::uint32_t Untouched = 0xBEEF;
    const struct {
        const char* what;
        int minKeycode;
        int maxKeycode;
        int firstKey;
        std::string names;
        std::vector<std::pair<int, std::uint32_t>> changed;
    } cases[] = {
        {"names cover the range", 8, 11, 8, "AC01AC02AC03AC04", {{8, 0x1E}, {9, 0x1F}, {10, 0x20}, {11, 0x21}}},
        {"range inside the names", 9, 10, 8, "AC01AC02AC03AC04", {{9, 0x1F}, {10, 0x20}}},
        {"names inside the range", 8, 255, 20, "AC01AC02", {{20, 0x1E}, {21, 0x1F}}},
        {"names run past the last keycode", 8, 255, 254, "AC01AC02AC03AC04", {{254, 0x1E}, {255, 0x1F}}},
        {"unknown and empty names change nothing", 8, 255, 30, std::string("I248\0\0\0\0RTRN", 12), {{32, 0x1C}}},
        {"no names", 8, 255, 8, "", {}},
        {"an empty range", 40, 39, 38, "AC01AC02AC03", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<std::uint32_t, 256> table;
        table.fill(Untouched);
        // Names are packed without separators, so 12 bytes are three names: from keycode 30,
        // "I248" and the empty name leave 30 and 31 alone, and "RTRN" sets 32.
        applyXkbKeyNames(c.minKeycode, c.maxKeycode, c.firstKey, c.names.data(), c.names.size() / 4, table.data());

        std::array<std::uint32_t, 256> expected;
        expected.fill(Untouched);
        for (const auto& [keycode, scancode] : c.changed)
            expected[keycode] = scancode;
        // Comparing whole tables also catches writes outside the expected keycodes.
        EXPECT_EQ(table, expected);
    }
}

TEST(KeyboardMapTest, NullConnectionChangesNothing)
{
    std::array<std::uint32_t, 256> table{};
    table[38] = 7;
    EXPECT_EQ(xcb_keyboard_load_from_xkbfile(nullptr, table.data()), 0);
    EXPECT_EQ(table[38], 7u);
}

}  // namespace
