#pragma once

// The map from X keycodes to the scancodes the server expects (PC scancode
// set 1 make codes, 0x100 added for keys sent with the E0 prefix). It is
// built from the XKB names of the physical keys, so a key sends the scancode
// of its position whatever the local layout.

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

extern "C" {

struct XkbKeyNameScancode {
    char name[5];
    std::uint32_t scancode;
};

constexpr std::size_t XkbKeyNameScancodeCount = 157;
extern const XkbKeyNameScancode XKB_KEY_NAME_SCANCODE_TABLE[XkbKeyNameScancodeCount];

// Indexed by X keycode; 0 means the key has no scancode.
extern std::uint32_t X11_KEYCODE_TO_VIRTUAL_SCANCODE[256];

// Fills `table` (256 entries) from the core keyboard of the X server behind
// `connection`. Returns 1 when the server's key names were read and applied,
// 0 otherwise; on 0 the table is left as it was. Entries of keys the server
// does not name, or names without a scancode, are left untouched too.
int xcb_keyboard_load_from_xkbfile(xcb_connection_t* connection, std::uint32_t* table);
}

// The scancode of a four-byte XKB key name (shorter names padded with NULs);
// 0 for an empty name or one without a scancode.
std::uint32_t scancodeForXkbKeyName(const char* name);

// Applies `nameCount` four-byte key names, the first for keycode `firstKey`,
// to the keycodes minKeycode..maxKeycode of `table` (256 entries). Keycodes
// outside either range keep their entries.
void applyXkbKeyNames(int minKeycode, int maxKeycode, int firstKey, const char* names, std::size_t nameCount,
                      std::uint32_t* table);
