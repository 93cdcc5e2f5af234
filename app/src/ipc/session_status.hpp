#pragma once

// The session the program runs on and how it pastes there, as the front end
// sees them.

#include <desktop/session.hpp>

#include <nlohmann/json.hpp>

#include <string_view>

namespace voxlane::ipc {

// x11: XTEST keystrokes. remoteDesktop: the desktop portal's keyboard.
// wlroots: the compositor's virtual-keyboard and data-control protocols.
// none: the text is only left on the clipboard.
enum class PasteMethod { X11, RemoteDesktop, Wlroots, None };

std::string_view json_text(PasteMethod method);  // "x11", "remoteDesktop", "wlroots", "none"

struct SessionStatus {
    desktop::SessionKind session = desktop::SessionKind::X11;
    PasteMethod method = PasteMethod::X11;
    bool ready = true;  // the method can type now
    bool operator==(const SessionStatus&) const = default;
};

// "x11" or "wayland".
std::string_view session_text(const SessionStatus& status);
// {"method":…,"ready":…}
nlohmann::ordered_json paste_json(const SessionStatus& status);

}  // namespace voxlane::ipc
