#pragma once

// The menu-bar icon "main" on the desktop shell: its picture, tooltip and
// menu follow the menu-bar state and the settings; the menu's actions open
// the window, switch the dictation language, cancel and quit.

#include "app/put_settings.hpp"
#include "tray_state/menu.hpp"

#include <desktop/app.hpp>

#include <functional>
#include <mutex>

namespace voxlane::tray {

inline constexpr std::string_view kTrayId = "main";

class Tray {
public:
    Tray(tray_state::TrayState state, app::PutSettings put_settings)
        : put_settings_(std::move(put_settings)), state_(std::move(state)) {}

    tray_state::TrayState state();
    void set(tray_state::TrayState state);
    void set_cancel(std::function<void()> cancel);
    // Calls the cancel callback under the lock; false when none is stored.
    bool cancel();
    // How the menu sets the dictation language.
    const app::PutSettings& put_settings() const { return put_settings_; }

private:
    const app::PutSettings put_settings_;
    std::mutex mutex_;
    std::function<void()> cancel_;
    tray_state::TrayState state_;
};

// Main thread. Registers the Tray, sets picture, tooltip and menu and the
// menu handler; the first failure ends it. From then on the status follows
// whether a panel shows the icon, and the status and the menu show the keys
// as the current keyboard layout labels them.
tl::expected<void, desktop::Error> install(desktop::App& app, tray_state::TrayState initial,
                                           app::PutSettings put_settings);
// Main thread: `then` learns whether a panel shows the tray icon, once the
// desktop has answered (at once when it has). Without one the menu (and its
// Quit) cannot be reached.
void when_shown_known(desktop::App& app, std::function<void(bool shown)> then);
// Ends the program: the menu's Quit, and the page's where there is no tray.
void quit(desktop::App& app);
// Main thread: stores the state and redraws.
void set_state(desktop::App& app, tray_state::TrayState state);
// Any thread: the redraw runs on the main thread.
void refresh(desktop::App& app);
// Main thread: picture, tooltip and menu from the stored state and the settings.
void redraw(desktop::App& app);
void on_cancel(desktop::App& app, std::function<void()> callback);
void on_menu_event(desktop::App& app, const std::string& id);

std::vector<tray_state::Entry> entries(desktop::App& app, const tray_state::TrayState& state);
std::vector<desktop::MenuItem> build_menu(const std::vector<tray_state::Entry>& entries);

}  // namespace voxlane::tray
