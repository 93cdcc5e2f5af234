#pragma once

// What the program's shell is built from: its window, page policy and command
// list, and the platform services beside it. The program and its tests on a
// real display build the same shell from these.

#include <desktop/gtk_app.hpp>
#include <desktop/page.hpp>
#include <desktop/session.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The page compiled in when the program is built (ui/dist, or the shell's
// small stand-in page while the front end is not built); the library
// voxlane_program_page holds it.
const desktop::Page& voxlane_page();

namespace voxlane::main {

// The program's own commands: the only ones the page may call, besides
// listening to events.
const std::vector<std::string>& program_commands();

// The shell's configuration around `page` (the front end compiled in).
desktop::AppConfig program_config(const desktop::Page& page);

// Where the global shortcuts come from on a session. `current_desktop` is
// XDG_CURRENT_DESKTOP; `kde_service` says whether KDE's shortcut service
// runs or can be started, asked only on a KDE Wayland session.
enum class ShortcutSource { X11Grab, Portal, KGlobalAccel };
ShortcutSource shortcut_source(desktop::SessionKind session, std::string_view current_desktop = {},
                               const std::function<bool()>& kde_service = {});

// The Ayatana tray, the session's global shortcuts (none when they cannot
// be had) and the native file dialog.
desktop::Platform program_platform(desktop::SessionKind session);

}  // namespace voxlane::main
