#include "session/RdpMaster.h"

#include "session/xcb_keyboard.h"

#include <QX11Info>

void RdpMaster::initKeyboardLayout()
{
    // Without an X server (or XKB) the map keeps what it held: keys without
    // an entry send scancode 0.
    if (QX11Info::isPlatformX11())
        xcb_keyboard_load_from_xkbfile(QX11Info::connection(), X11_KEYCODE_TO_VIRTUAL_SCANCODE);
    keyboardLayout = 0x409;
    keyboardType = 4;
}

uint RdpMaster::getScancodeFromX11Keycode(uchar keycode) const
{
    return X11_KEYCODE_TO_VIRTUAL_SCANCODE[keycode];
}
