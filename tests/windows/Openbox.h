#pragma once

// Debian's openbox as the window manager of the test's own X server, for as
// long as the object lives: the windows are framed, placed, maximized and
// closed as on a desktop.

#include <QProcess>
#include <QTest>
#include <QX11Info>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace WindowsTest {

class Openbox {
public:
    // Returns once openbox frames the windows that are mapped; running()
    // tells whether it came up.
    Openbox()
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        const bool managing =
            process.waitForStarted(10000) && QTest::qWaitFor([] { return ownsTheScreen(); }, 10000) && framesAWindow();
        EXPECT_TRUE(managing) << "openbox does not manage the screen";
    }

    // The windows go back to the root window, as when a window manager quits.
    ~Openbox()
    {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    Openbox(const Openbox&) = delete;
    Openbox& operator=(const Openbox&) = delete;

    qint64 processId() const { return process.processId(); }

    bool running() const { return process.state() == QProcess::Running && ownsTheScreen(); }

private:
    // A window manager owns the selection WM_S<screen> (ICCCM 2.8).
    static bool ownsTheScreen()
    {
        xcb_connection_t* const connection = QX11Info::connection();
        const QByteArray name = "WM_S" + QByteArray::number(QX11Info::appScreen());
        xcb_intern_atom_reply_t* const atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.constData()), nullptr);
        if (!atom)
            return false;
        xcb_get_selection_owner_reply_t* const owner =
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
        const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
        std::free(atom);
        return owned;
    }

    // While it starts, openbox owns the screen before it takes the windows
    // that are mapped, and a map request it gets meanwhile is lost: a
    // window of its own, mapped until openbox frames it, shows when that is
    // over.
    static bool framesAWindow()
    {
        xcb_connection_t* const connection = QX11Info::connection();
        const xcb_window_t root = xcb_window_t(QX11Info::appRootWindow());
        const xcb_window_t probe = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        bool framed = false;
        for (int attempt = 0; attempt < 40 && !framed; ++attempt) {
            xcb_map_window(connection, probe);
            xcb_flush(connection);
            framed = QTest::qWaitFor(
                [&] {
                    xcb_query_tree_reply_t* const tree =
                        xcb_query_tree_reply(connection, xcb_query_tree(connection, probe), nullptr);
                    const bool inFrame = tree && tree->parent != root;
                    std::free(tree);
                    return inFrame;
                },
                250);
        }
        xcb_destroy_window(connection, probe);
        xcb_flush(connection);
        return framed;
    }

    QProcess process;
};

}  // namespace WindowsTest
