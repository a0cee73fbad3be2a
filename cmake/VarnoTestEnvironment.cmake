# Every test and fuzz run, and every program they start, sees the same
# platform on a desktop, a bare server, a container or a debootstrap'd tree:
# - QT_XCB_GL_INTEGRATION=none: the windows draw with QPainter only; with GL
#   integration Qt's xcb plugin loads Mesa's DRI driver and unloads it at exit,
#   and LeakSanitizer then reports that driver's blocks with no module name
#   that a suppression could match.
# - DBUS_SESSION_BUS_ADDRESS=disabled: (an address no transport accepts): with
#   no session bus, libdbus would fork dbus-launch for Qt's accessibility
#   bridge, which can deadlock a sanitized process; this way the bridge finds
#   no bus at once, whether or not the machine runs one.
set(VARNO_TEST_ENVIRONMENT QT_XCB_GL_INTEGRATION=none DBUS_SESSION_BUS_ADDRESS=disabled:)
