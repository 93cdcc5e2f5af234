#include "shell/shell.hpp"

#include "dictation/state.hpp"
#include "logging/log.hpp"
#include "status/hub.hpp"

#include <nlohmann/json.hpp>

namespace voxlane::shell {

namespace {

auto logger() { return logging::module_logger("voxlane::shell"); }

void hide_window(desktop::App& app) {
    if (auto* window = app.window(kMainWindow)) {
        if (auto hidden = window->hide(); !hidden) logger()->warn("shell: cannot hide the main window: {}", hidden.error());
    }
}

desktop::Theme desktop_theme(voxlane_core::config::ui::Theme theme) {
    using voxlane_core::config::ui::Theme;
    switch (theme) {
        case Theme::Light: return desktop::Theme::Light;
        case Theme::Dark: return desktop::Theme::Dark;
        case Theme::System: break;
    }
    return desktop::Theme::System;
}

}  // namespace

void show_main(desktop::App& app, std::optional<ipc::View> view) {
    auto* window = app.window(kMainWindow);
    if (window == nullptr) {
        logger()->warn("shell: no main window to show");
        return;
    }
    auto shown = window->unminimize().and_then([&] { return window->show(); }).and_then([&] {
        return window->set_focus();
    });
    if (!shown) logger()->warn("shell: cannot show the main window: {}", shown.error());
    if (view) {
        const std::string payload = nlohmann::json(std::string(ipc::json_text(*view))).dump();
        if (auto sent = app.emit("navigate", payload); !sent) {
            logger()->warn("shell: cannot open the view {}: {}", ipc::log_text(*view), sent.error());
        }
    }
}

void hide_main(desktop::App& app) {
    // Without a panel that shows the tray a hidden window would leave nothing
    // to reach the program by: closing it ends the program.
    if (auto hub = app.state<status::StatusHub>(); hub && !hub->live().tray_available) {
        logger()->info("shell: the window is closed and no panel shows the tray, quitting");
        app.request_exit(0);
        return;
    }
    hide_window(app);
    dictation::resume(app);
}

void hide_app(desktop::App& app) {
    hide_window(app);
    app.hide_application();
    dictation::resume(app);
}

void apply_theme(desktop::App& app, voxlane_core::config::ui::Theme theme) {
    // The program hosts its page in one window.
    if (auto* window = app.window(kMainWindow)) {
        if (auto set = window->set_theme(desktop_theme(theme)); !set) {
            logger()->warn("shell: cannot set the theme of {}: {}", window->label(), set.error());
        }
    }
}

void on_window_event(desktop::App& app, desktop::Window& window, desktop::WindowEvent& event) {
    if (event.kind == desktop::WindowEvent::Kind::CloseRequested && window.label() == kMainWindow) {
        event.prevent_close = true;
        hide_main(app);
    }
}

void on_run_event(desktop::App&, desktop::RunEvent& event) {
    if (event.kind == desktop::RunEvent::Kind::ExitRequested && !event.exit_code) event.prevent_exit = true;
}

}  // namespace voxlane::shell
