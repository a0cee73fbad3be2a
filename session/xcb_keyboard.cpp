#include "session/xcb_keyboard.h"

// The XKB header names a member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {

std::uint32_t X11_KEYCODE_TO_VIRTUAL_SCANCODE[256] = {};

const XkbKeyNameScancode XKB_KEY_NAME_SCANCODE_TABLE[XkbKeyNameScancodeCount] = {
    {"AB00", 0x2A},  {"AB01", 0x2C},  {"AB02", 0x2D},  {"AB03", 0x2E},  {"AB04", 0x2F},  {"AB05", 0x30},
    {"AB06", 0x31},  {"AB07", 0x32},  {"AB08", 0x33},  {"AB09", 0x34},  {"AB10", 0x35},  {"AB11", 0x73},
    {"AC01", 0x1E},  {"AC02", 0x1F},  {"AC03", 0x20},  {"AC04", 0x21},  {"AC05", 0x22},  {"AC06", 0x23},
    {"AC07", 0x24},  {"AC08", 0x25},  {"AC09", 0x26},  {"AC10", 0x27},  {"AC11", 0x28},  {"AC12", 0x2B},
    {"AD01", 0x10},  {"AD02", 0x11},  {"AD03", 0x12},  {"AD04", 0x13},  {"AD05", 0x14},  {"AD06", 0x15},
    {"AD07", 0x16},  {"AD08", 0x17},  {"AD09", 0x18},  {"AD10", 0x19},  {"AD11", 0x1A},  {"AD12", 0x1B},
    {"AE00", 0x29},  {"AE01", 0x02},  {"AE02", 0x03},  {"AE03", 0x04},  {"AE04", 0x05},  {"AE05", 0x06},
    {"AE06", 0x07},  {"AE07", 0x08},  {"AE08", 0x09},  {"AE09", 0x0A},  {"AE10", 0x0B},  {"AE11", 0x0C},
    {"AE12", 0x0D},  {"AE13", 0x7D},  {"ALGR", 0x138}, {"BKSL", 0x2B},  {"BKSP", 0x0E},  {"CAPS", 0x3A},
    {"COMP", 0x15D}, {"DELE", 0x153}, {"DOWN", 0x150}, {"END", 0x14F},  {"ESC", 0x01},   {"FK01", 0x3B},
    {"FK02", 0x3C},  {"FK03", 0x3D},  {"FK04", 0x3E},  {"FK05", 0x3F},  {"FK06", 0x40},  {"FK07", 0x41},
    {"FK08", 0x42},  {"FK09", 0x43},  {"FK10", 0x44},  {"FK11", 0x57},  {"FK12", 0x58},  {"FK13", 0x64},
    {"FK14", 0x65},  {"FK15", 0x66},  {"FK16", 0x67},  {"FK17", 0x68},  {"FK18", 0x69},  {"FK19", 0x6A},
    {"FK20", 0x6B},  {"FK21", 0x6C},  {"FK22", 0x6D},  {"FK23", 0x6E},  {"FK24", 0x6F},  {"HANJ", 0x71},
    {"HELP", 0x63},  {"HENK", 0x79},  {"HIRA", 0x70},  {"HJCV", 0x71},  {"HKTG", 0x70},  {"HNGL", 0x72},
    {"HOME", 0x147}, {"HZTG", 0x29},  {"I129", 0x7E},  {"I150", 0x5F},  {"I163", 0x16C}, {"I164", 0x166},
    {"I166", 0x16A}, {"I167", 0x169}, {"I171", 0x119}, {"I172", 0x122}, {"I173", 0x110}, {"I174", 0x124},
    {"I180", 0x132}, {"I181", 0x167}, {"I225", 0x165}, {"INS", 0x152},  {"KP0", 0x52},   {"KP1", 0x4F},
    {"KP2", 0x50},   {"KP3", 0x51},   {"KP4", 0x4B},   {"KP5", 0x4C},   {"KP6", 0x4D},   {"KP7", 0x47},
    {"KP8", 0x48},   {"KP9", 0x49},   {"KPAD", 0x4E},  {"KPDL", 0x53},  {"KPDV", 0x135}, {"KPEN", 0x11C},
    {"KPMU", 0x37},  {"KPPT", 0x7E},  {"KPSU", 0x4A},  {"LALT", 0x38},  {"LCTL", 0x1D},  {"LEFT", 0x14B},
    {"LFSH", 0x2A},  {"LMTA", 0x15B}, {"LSGT", 0x56},  {"LWIN", 0x15B}, {"MENU", 0x15D}, {"META", 0x15B},
    {"MUHE", 0x7B},  {"MUTE", 0x120}, {"NFER", 0x7B},  {"NMLK", 0x45},  {"PAUS", 0x146}, {"PGDN", 0x151},
    {"PGUP", 0x149}, {"PRSC", 0x137}, {"RALT", 0x138}, {"RCTL", 0x11D}, {"RGHT", 0x14D}, {"RMTA", 0x15C},
    {"RTRN", 0x1C},  {"RTSH", 0x36},  {"RWIN", 0x15C}, {"SCLK", 0x46},  {"SPCE", 0x39},  {"STOP", 0x168},
    {"SYRQ", 0x54},  {"TAB", 0x0F},   {"TLDE", 0x29},  {"UP", 0x148},   {"VOL-", 0x12E}, {"VOL+", 0x130},
    {"XFER", 0x79},
};
}

namespace {

constexpr std::size_t KeyNameLength = 4;
constexpr int TableSize = 256;
constexpr std::uint16_t CoreKeyboard = XCB_XKB_ID_USE_CORE_KBD;
// Key types, key symbols, modifier map, explicit components, key actions,
// key behaviours, virtual modifiers and the virtual modifier map.
constexpr std::uint16_t AllMapComponents = 0xFF;

struct FreeDeleter {
    void operator()(void* reply) const { std::free(reply); }
};
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeDeleter>;

// Takes the error, if any, here: left in the event queue it would reach the
// application's own event handling, which reports every X error it sees.
template <class Reply, class Cookie>
ReplyPtr<Reply> fetchReply(xcb_connection_t* connection, Cookie cookie,
                           Reply* (*fetch)(xcb_connection_t*, Cookie, xcb_generic_error_t**))
{
    xcb_generic_error_t* error = nullptr;
    ReplyPtr<Reply> reply(fetch(connection, cookie, &error));
    std::free(error);
    return reply;
}

// Asking for nothing but key names means a conforming server answers with
// nothing else; anything more would move the key names to an offset that
// depends on the rest of the reply, so it is not read.
bool holdsOnlyKeyNames(const xcb_xkb_get_names_reply_t& names)
{
    return names.which == XCB_XKB_NAME_DETAIL_KEY_NAMES;
}

}  // namespace

std::uint32_t scancodeForXkbKeyName(const char* name)
{
    char text[KeyNameLength + 1] = {};
    std::memcpy(text, name, KeyNameLength);
    if (text[0] == '\0')
        return 0;
    for (const XkbKeyNameScancode& row : XKB_KEY_NAME_SCANCODE_TABLE) {
        if (std::strcmp(text, row.name) == 0)
            return row.scancode;
    }
    return 0;
}

void applyXkbKeyNames(int minKeycode, int maxKeycode, int firstKey, const char* names, std::size_t nameCount,
                      std::uint32_t* table)
{
    const long lastNamed =
        static_cast<long>(firstKey) + static_cast<long>(std::min<std::size_t>(nameCount, TableSize)) - 1;
    const long first = std::max({0L, static_cast<long>(minKeycode), static_cast<long>(firstKey)});
    const long last = std::min({static_cast<long>(TableSize - 1), static_cast<long>(maxKeycode), lastNamed});
    for (long keycode = first; keycode <= last; ++keycode) {
        const std::uint32_t scancode = scancodeForXkbKeyName(names + (keycode - firstKey) * KeyNameLength);
        if (scancode != 0)
            table[keycode] = scancode;
    }
}

int xcb_keyboard_load_from_xkbfile(xcb_connection_t* connection, std::uint32_t* table)
{
    if (!connection || !table || xcb_connection_has_error(connection))
        return 0;
    // An extension request to a server without the extension would shut the
    // connection down, and it may be the application's own.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_xkb_id);
    if (!extension || !extension->present)
        return 0;

    // Until a client has announced its XKB version the server refuses the
    // other XKB requests on that connection.
    const auto useCookie = xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION);
    const auto mapCookie =
        xcb_xkb_get_map(connection, CoreKeyboard, AllMapComponents, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const auto namesCookie = xcb_xkb_get_names(connection, CoreKeyboard, XCB_XKB_NAME_DETAIL_KEY_NAMES);
    const auto use = fetchReply(connection, useCookie, xcb_xkb_use_extension_reply);
    const auto map = fetchReply(connection, mapCookie, xcb_xkb_get_map_reply);
    const auto names = fetchReply(connection, namesCookie, xcb_xkb_get_names_reply);
    if (!use || !use->supported || !map || !names)
        return 0;
    if ((map->present & AllMapComponents) != AllMapComponents || !holdsOnlyKeyNames(*names))
        return 0;

    // The key names follow the fixed part of the reply; `length` counts the
    // four-byte units after it, which bounds what may be read.
    const std::size_t available = static_cast<std::size_t>(names->length);
    const std::size_t nameCount = std::min<std::size_t>(names->nKeys, available);
    const char* keyNames = static_cast<const char*>(xcb_xkb_get_names_value_list(names.get()));
    applyXkbKeyNames(map->minKeyCode, map->maxKeyCode, names->firstKey, keyNames, nameCount, table);
    return 1;
}
