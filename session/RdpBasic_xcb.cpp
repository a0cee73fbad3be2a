/*
 * Passes the views' key events to the server as scancodes and, when the desktop gains focus,
 * reports the local lock and modifier keys. Both paths translate X keycodes through the master and
 * end in sendKeyEvent. The focus path finds the keycodes behind each keysym, then checks them
 * against the modifier mapping for locks or the keymap for held keys. The reset with the lock
 * flags goes out before the key-downs.
 */
#include "session/RdpBasic.h"

#include "protocol/keyboard_reset_message.h"
#include "session/RdpMaster.h"
#include "windows/RdpLogDialog.h"

#include <QX11Info>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>

namespace {

// Key symbols of the keys whose state the server learns on focus gain.
constexpr xcb_keysym_t ScrollLockSym = 0xff14;
constexpr xcb_keysym_t NumLockSym = 0xff7f;
constexpr xcb_keysym_t CapsLockSym = 0xffe5;
constexpr xcb_keysym_t KanaLockSym = 0xff2d;

struct LockKey {
    xcb_keysym_t keysym;
    Protocol::Byte flag;
};
// Each flag is its own bit, so several locks combine by OR: Scroll Lock and Caps Lock together
// give 1 | 4 = 5.
constexpr LockKey LockKeys[] = {{ScrollLockSym, 1}, {NumLockSym, 2}, {CapsLockSym, 4}, {KanaLockSym, 8}};

// Control_L, Control_R, Shift_L, Shift_R, Alt_L, Alt_R, Mode_switch,
// ISO_Level3_Shift, Super_L, Super_R, Menu.
constexpr xcb_keysym_t ModifierKeys[] = {0xffe3, 0xffe4, 0xffe1, 0xffe2, 0xffe9, 0xffea,
                                         0xff7e, 0xfe03, 0xffeb, 0xffec, 0xff67};

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class Reply>
using ReplyPointer = std::unique_ptr<Reply, FreeReply>;

struct FreeKeySymbols {
    void operator()(xcb_key_symbols_t* symbols) const { xcb_key_symbols_free(symbols); }
};

// The keycodes that produce `keysym`, from the key-symbol table.
class KeycodesOf {
public:
    KeycodesOf(xcb_key_symbols_t* symbols, xcb_keysym_t keysym) : codes(xcb_key_symbols_get_keycode(symbols, keysym)) {}
    // The list ends with XCB_NO_SYMBOL.
    template <class Visit>
    void forEach(Visit&& visit) const
    {
        // A keysym that no key produces may give a null list, which visits nothing.
        for (const xcb_keycode_t* code = codes.get(); code && *code != XCB_NO_SYMBOL; ++code)
            visit(*code);
    }

private:
    // The library allocates the list with malloc and leaves it to the caller, so free releases it
    // as it does a reply.
    ReplyPointer<xcb_keycode_t> codes;
};

// The modifier bits (1 << i for modifier i) whose keys include one that
// produces `keysym`.
uint16_t modifierMaskOf(const xcb_get_modifier_mapping_reply_t* mapping, xcb_key_symbols_t* symbols,
                        xcb_keysym_t keysym)
{
    // Points into the reply, so it is valid only as long as mapping and is not freed by itself.
    const xcb_keycode_t* const modifierKeys = xcb_get_modifier_mapping_keycodes(mapping);
    const int perModifier = mapping->keycodes_per_modifier;
    uint16_t mask = 0;
    KeycodesOf(symbols, keysym).forEach([&](xcb_keycode_t code) {
        // The table holds eight rows of perModifier keycodes. With four per row, a match at index
        // 9 is modifier 2, slot 1, and sets bit value 4.
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int slot = 0; slot < perModifier; ++slot)
                if (modifierKeys[modifier * perModifier + slot] == code)
                    mask |= uint16_t(1u << modifier);
    });
    return mask;
}

bool isHeld(const xcb_query_keymap_reply_t* keymap, xcb_keycode_t code)
{
    // One bit per keycode in 32 bytes: keycode 50 is byte 6, bit 2.
    return keymap->keys[code / 8] & (1u << (code % 8));
}

}  // namespace

void RdpBasic::handleKeyPress(const RdpKeyEvent& event)
{
    handleKey(event, true);
}

void RdpBasic::handleKeyRelease(const RdpKeyEvent& event)
{
    handleKey(event, false);
}

void RdpBasic::handleKey(const RdpKeyEvent& event, bool down)
{
    if (!master)
        return;
    // X keycodes are eight bits wide. autoRepeat is not looked at, so a repeat arriving here is
    // sent like a first press.
    const auto keycode = static_cast<uchar>(event.nativeScanCode & 0xFF);
    const unsigned int scancode = master->getScancodeFromX11Keycode(keycode);
    if (RdpLogDialog* const log = master->log()) {
        const QString text =
            down ? tr("GOT KEYDOWN: %1\n    SCANCODE: %2\n\n") : tr("GOT KEYUP: %1\n    SCANCODE: %2\n\n");
        log->append(text.arg(event.nativeVirtualKey).arg(scancode));
    }
    sendKeyEvent(master, scancode, down);
}

void RdpBasic::sendLocalKeyboardState()
{
    if (!master || !QX11Info::isPlatformX11())
        return;
    xcb_connection_t* const connection = QX11Info::connection();
    const std::unique_ptr<xcb_key_symbols_t, FreeKeySymbols> symbols(xcb_key_symbols_alloc(connection));
    if (!symbols)
        return;

    // All three asked for before any answer is waited for.
    const xcb_get_modifier_mapping_cookie_t mappingCookie = xcb_get_modifier_mapping(connection);
    const xcb_query_pointer_cookie_t pointerCookie = xcb_query_pointer(connection, QX11Info::appRootWindow());
    const xcb_query_keymap_cookie_t keymapCookie = xcb_query_keymap(connection);
    const ReplyPointer<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(connection, mappingCookie, nullptr));
    const ReplyPointer<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(connection, pointerCookie, nullptr));
    const ReplyPointer<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(connection, keymapCookie, nullptr));
    // Checked before the first send, so a missing answer leaves nothing half reported.
    if (!mapping || !pointer || !keymap)
        return;

    Protocol::Byte locks = 0;
    for (const LockKey& lock : LockKeys) {
        // A lock counts as on when its modifier is active, not when its key is down. With Num Lock
        // on modifier 4, the mask is 16 and pointer->mask must contain 16. A lock key bound to no
        // modifier gives mask 0 and is reported as off.
        if (modifierMaskOf(mapping.get(), symbols.get(), lock.keysym) & pointer->mask)
            locks |= lock.flag;
    }
    send(Protocol::KeyboardResetMessage(0, locks));

    for (const xcb_keysym_t keysym : ModifierKeys) {
        KeycodesOf(symbols.get(), keysym).forEach([&](xcb_keycode_t code) {
            // Unlike the locks, these go by the physical key: if both Shift keys are down, each is
            // sent with its own scancode.
            if (isHeld(keymap.get(), code))
                sendKeyEvent(master, master->getScancodeFromX11Keycode(code), true);
        });
    }
}
