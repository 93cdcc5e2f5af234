#include "linux/xtest_keystroke.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <span>
#include <utility>

namespace voxlane_paste::x11 {

namespace {

struct Key {
    KeySym symbol;
    const char* name;
};

constexpr Key kControlV[] = {{XK_Control_L, "Control_L"}, {XK_v, "v"}};
constexpr Key kControlShiftV[] = {{XK_Control_L, "Control_L"}, {XK_Shift_L, "Shift_L"}, {XK_v, "v"}};
constexpr Key kShiftInsert[] = {{XK_Shift_L, "Shift_L"}, {XK_Insert, "Insert"}};

// Pressed in this order, released in the reverse one.
std::span<const Key> keys_of(PasteKeys keys) {
    switch (keys) {
        case PasteKeys::ControlShiftV: return kControlShiftV;
        case PasteKeys::ShiftInsert: return kShiftInsert;
        case PasteKeys::ControlV: break;
    }
    return kControlV;
}

// Modifiers still held from the shortcut that ended the dictation (Alt, Super,
// Shift) would turn the paste keys into another command.
void release_held_modifiers(Display* display) {
    std::array<char, 32> pressed{};
    XQueryKeymap(display, pressed.data());
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[i];
        if (code != 0 && (pressed[code / 8] & (1 << (code % 8))) != 0) {
            XTestFakeKeyEvent(display, code, False, CurrentTime);
        }
    }
    XFreeModifiermap(map);
}

}  // namespace

tl::expected<void, error::PasteError> XTestKeystroke::paste_shortcut() {
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
        return tl::unexpected(error::PasteError::keystroke("no XTEST extension on the display"));
    }
    // Resolve every key before anything is sent, so a failure sends nothing.
    const std::span<const Key> keys = keys_of(keys_);
    std::array<KeyCode, 3> codes{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        codes[i] = XKeysymToKeycode(display_, keys[i].symbol);
        if (codes[i] == 0) {
            return tl::unexpected(error::PasteError::keystroke(fmt::format("no key code for the key {}", keys[i].name)));
        }
    }
    release_held_modifiers(display_);
    for (std::size_t i = 0; i < keys.size(); ++i) XTestFakeKeyEvent(display_, codes[i], True, CurrentTime);
    for (std::size_t i = keys.size(); i-- > 0;) XTestFakeKeyEvent(display_, codes[i], False, CurrentTime);
    XFlush(display_);
    return {};
}

}  // namespace voxlane_paste::x11
