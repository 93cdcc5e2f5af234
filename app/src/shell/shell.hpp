#pragma once

// The one window "main": shown and hidden, never closed; the program lives on
// in the menu bar and ends only through an exit request with a code.

#include "ipc/view.hpp"

#include <voxlane_core/config.hpp>

#include <desktop/app.hpp>

#include <optional>

namespace voxlane::shell {

using ipc::kMainWindow;

void show_main(desktop::App& app, std::optional<ipc::View> view);
void hide_main(desktop::App& app);
// Hides the window and the application, so the previous application is in front.
void hide_app(desktop::App& app);
void apply_theme(desktop::App& app, voxlane_core::config::ui::Theme theme);

// The shell's hooks: closing "main" hides it; an exit request without a code is refused.
void on_window_event(desktop::App& app, desktop::Window& window, desktop::WindowEvent& event);
void on_run_event(desktop::App& app, desktop::RunEvent& event);

}  // namespace voxlane::shell
