/*
 * Turns the key in a shortcut's text into what the user's key cap shows, by asking the X server
 * for the key's unshifted symbol in the active layout group. When a step fails, the name comes
 * back as it was given.
 */
#include "desktop/linux/x11_key_names.hpp"

#include <gdk/gdk.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace desktop::x11 {

std::string key_label(Display* display, std::string_view key_name) {
    const std::string name(key_name);
    const auto parsed = parse_key_combination(key_name);
    if (!parsed || !parsed->character || parsed->modifiers != 0 || display == nullptr) return name;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return name;
    // Level 0 is the unshifted symbol. With a German layout active, "Semicolon" gives "Ö".
    const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode_of(parsed->key)), state.group, 0);
    if (sym == NoSymbol) return name;
    // Letters as the key cap shows them: upper case.
    const gunichar character = g_unichar_toupper(gdk_keyval_to_unicode(static_cast<guint>(sym)));
    if (character == 0 || !g_unichar_isgraph(character)) return name;
    char text[8] = {};
    const int length = g_unichar_to_utf8(character, text);
    return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace desktop::x11
