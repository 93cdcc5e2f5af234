#pragma once

// The one window "main": shown and hidden, never closed; the program lives on
// in the menu bar and ends only through an exit request with a code.

#include "ipc/view.hpp"
#include "locale/locale.hpp"

#include <voxlane_core/config.hpp>

#include <desktop/app.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace voxlane::shell {

using ipc::kMainWindow;

void show_main(desktop::App& app, std::optional<ipc::View> view);
// A window that cannot be shown because a file of the program is missing or
// damaged is said in a message box and in the tray's tooltip.
std::string window_problem_text(locale::Lang lang, const std::filesystem::path& file);
// Main thread: that text while the window cannot be shown, else empty.
std::string window_problem(desktop::App& app);
// Main thread: called whenever window_problem changes.
void on_window_problem(desktop::App& app, std::function<void()> changed);

void hide_main(desktop::App& app);
// Hides the window and the application, so the previous application is in front.
void hide_app(desktop::App& app);
void apply_theme(desktop::App& app, voxlane_core::config::ui::Theme theme);
// Main thread: the window's page starts in the interface language in force.
void apply_language(desktop::App& app);

// The shell's hooks: closing "main" hides it; an exit request without a code is refused.
void on_window_event(desktop::App& app, desktop::Window& window, desktop::WindowEvent& event);
void on_run_event(desktop::App& app, desktop::RunEvent& event);

}  // namespace voxlane::shell
