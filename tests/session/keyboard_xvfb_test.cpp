#include "session/xcb_keyboard.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QX11Info>

#include <gtest/gtest.h>

#include <array>
#include <memory>

// Runs on the private Xvfb server of scripts/with-xvfb, whose keyboard has
// the evdev key names.

namespace {

using Table = std::array<std::uint32_t, 256>;

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

Connection connectToDisplay()
{
    Connection connection(xcb_connect(nullptr, nullptr));
    EXPECT_EQ(xcb_connection_has_error(connection.get()), 0);
    return connection;
}

// Both the application's connection, on which Qt has long enabled the
// keyboard extension, and a fresh one, on which nobody has.
std::vector<std::pair<const char*, xcb_connection_t*>> connections(const Connection& own)
{
    return {{"own connection", own.get()}, {"Qt's connection", QX11Info::connection()}};
}

TEST(KeyboardXvfbTest, ScancodesOfNamedKeys)
{
    const Connection own = connectToDisplay();
    for (const auto& [what, connection] : connections(own)) {
        SCOPED_TRACE(what);
        ASSERT_NE(connection, nullptr);
        Table table{};
        ASSERT_EQ(xcb_keyboard_load_from_xkbfile(connection, table.data()), 1);
        const std::pair<int, std::uint32_t> keys[] = {
            {38, 0x1E},    // AC01
            {36, 0x1C},    // RTRN
            {9, 0x01},     // ESC, a three-letter name
            {104, 0x11C},  // KPEN
            {133, 0x15B},  // LWIN
            {205, 0x15B},  // META
            {8, 0},        // no name
        };
        for (const auto& [keycode, scancode] : keys)
            EXPECT_EQ(table[keycode], scancode) << "keycode " << keycode;
        // The connection still works afterwards.
        EXPECT_EQ(xcb_connection_has_error(connection), 0);
    }
}

TEST(KeyboardXvfbTest, ReloadKeepsEntriesOfUnnamedKeys)
{
    const Connection own = connectToDisplay();
    Table table;
    table.fill(0xBEEF);
    ASSERT_EQ(xcb_keyboard_load_from_xkbfile(own.get(), table.data()), 1);
    EXPECT_EQ(table[38], 0x1Eu);
    EXPECT_EQ(table[8], 0xBEEFu);
    EXPECT_EQ(table[0], 0xBEEFu);  // below the server's keycodes
}

bool runXkbcomp(const QStringList& arguments)
{
    QProcess xkbcomp;
    xkbcomp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    xkbcomp.start("xkbcomp", arguments);
    return xkbcomp.waitForFinished(30000) && xkbcomp.exitStatus() == QProcess::NormalExit && xkbcomp.exitCode() == 0;
}

TEST(KeyboardXvfbTest, RenamedKeyHasNoScancode)
{
    const Connection own = connectToDisplay();
    Table before{};
    ASSERT_EQ(xcb_keyboard_load_from_xkbfile(own.get(), before.data()), 1);
    ASSERT_EQ(before[39], 0x1Fu);  // AC02

    // Keycode 39 becomes "ZZ02", a name without a scancode.
    QTemporaryDir dir;
    const QString keymapPath = dir.filePath("keymap.xkb");
    const QString display = qEnvironmentVariable("DISPLAY");
    ASSERT_TRUE(runXkbcomp({"-xkb", display, keymapPath}));
    QFile file(keymapPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray keymap = file.readAll();
    file.close();
    ASSERT_TRUE(keymap.contains("<AC02> = 39;"));
    keymap.replace("<AC02>", "<ZZ02>");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(keymap);
    file.close();
    ASSERT_TRUE(runXkbcomp({"-w", "0", keymapPath, display}));

    Table after{};
    ASSERT_EQ(xcb_keyboard_load_from_xkbfile(own.get(), after.data()), 1);
    EXPECT_EQ(after[39], 0u);
    EXPECT_EQ(after[38], 0x1Eu);
}

}  // namespace
