#pragma once

// Pasting on a Wayland session. A client of the compositor cannot write the
// clipboard or type into another window by itself: wlroots compositors
// (sway, Hyprland) offer the data-control and virtual-keyboard protocols,
// which wl-clipboard and wtype speak. Elsewhere (GNOME, KDE) the desktop
// portal's RemoteDesktop keyboard types, with the user's consent. Where
// neither is there the text is only put on the clipboard and the user
// pastes it.

#include "voxlane_paste/error.hpp"
#include "voxlane_paste/paster.hpp"
#include "voxlane_paste/report.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <functional>
#include <memory>

namespace voxlane_paste::wayland {

// What the compositor of $WAYLAND_DISPLAY and this system offer.
struct Capabilities {
    bool compositor = false;        // $WAYLAND_DISPLAY answers
    bool data_control = false;      // a data-control protocol
    bool virtual_keyboard = false;  // the virtual-keyboard protocol
    bool clipboard_tool = false;    // wl-copy and wl-paste are installed
    bool keyboard_tool = false;     // wtype is installed
    bool portal_keyboard = false;   // the desktop portal offers a keyboard (the caller asks it)

    // The text can be typed by us into the window in front.
    bool can_paste() const { return compositor && virtual_keyboard && keyboard_tool; }
    // The text can at least be left on the clipboard.
    bool can_copy() const { return compositor && (data_control || clipboard_tool); }
    // The compositor's protocols are missing, but the portal's keyboard can
    // type (once the user consents) what the clipboard holds.
    bool can_paste_through_portal() const { return !can_paste() && can_copy() && portal_keyboard; }
};

// Asks the compositor over a connection of its own. Any thread.
Capabilities probe();

// Up to this many bytes the text is typed where it can be: wtype is as
// quick as a paste there, and the clipboard stays untouched.
inline constexpr std::size_t kTypedAtMost = 16;

// The paster of a Wayland session, chosen by probe(). Main thread.
// - can_paste: a short text is typed (terminals too) and the clipboard left
//   alone; when typing fails, the text goes to the clipboard and
//   `copied_only` is called. A longer one is pasted as below with wtype's
//   Shift+Insert, where the compositor offers both selections.
// - else can_copy and a `portal_keystroke` (Shift+Insert on the portal's
//   keyboard, which the user consented to): writes the text to the clipboard
//   and the primary selection, sends that stroke and restores both (every
//   type they offered, where the compositor has the data-control protocol)
//   once the window has read the text. Read by nobody within a few
//   seconds, the text stays on the clipboard, `copied_only` is called and
//   the paste fails.
// - else can_copy: leaves the text on the clipboard, calls `copied_only`
//   (the caller tells the user to press Ctrl+V) and ends with Unsupported:
//   nothing was pasted.
// - else: Unsupported at once.
tl::expected<std::unique_ptr<paster::Paster>, error::PasteError> paster_with(PasteOptions options,
                                                                              std::function<void()> copied_only);
// The same over capabilities the caller found.
tl::expected<std::unique_ptr<paster::Paster>, error::PasteError> paster_for(
    const Capabilities& found, PasteOptions options, std::function<void()> copied_only,
    std::function<tl::expected<void, error::PasteError>()> portal_keystroke = {});

}  // namespace voxlane_paste::wayland
