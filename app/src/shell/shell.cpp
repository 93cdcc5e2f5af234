#include "shell/shell.hpp"

#include "app/app_state.hpp"
#include "dictation/state.hpp"
#include "logging/log.hpp"
#include "status/hub.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <utility>

namespace voxlane::shell {

namespace {

auto logger() { return logging::module_logger("voxlane::shell"); }

void hide_window(desktop::App& app) {
    if (auto* window = app.window(kMainWindow)) {
        if (auto hidden = window->hide(); !hidden) logger()->warn("shell: cannot hide the main window: {}", hidden.error());
    }
}

// Why the window cannot be shown, kept for the tray's tooltip.
struct WindowProblem {
    std::mutex mutex;
    std::string text;
    std::function<void()> changed;
};

std::shared_ptr<WindowProblem> problem_of(desktop::App& app) {
    if (auto problem = app.state<WindowProblem>()) return problem;
    app.manage(std::make_shared<WindowProblem>());
    return app.state<WindowProblem>();
}

void set_problem(desktop::App& app, std::string text) {
    const auto problem = problem_of(app);
    std::function<void()> changed;
    {
        std::lock_guard lock(problem->mutex);
        if (problem->text == text) return;
        problem->text = std::move(text);
        changed = problem->changed;
    }
    if (changed) changed();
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
    if (!shown) {
        logger()->warn("shell: cannot show the main window: {}", shown.error());
        // Said where the user looks: without a window nothing else would.
        if (!shown.error().damaged_file.empty()) {
            const auto state = app.state<app::AppState>();
            const std::string text =
                window_problem_text(state ? state->ui_lang() : locale::Lang::En, shown.error().damaged_file);
            app.show_message(text);
            set_problem(app, text);
        }
    } else {
        set_problem(app, {});
    }
    if (view) {
        const std::string payload = nlohmann::json(std::string(ipc::json_text(*view))).dump();
        if (auto sent = app.emit("navigate", payload); !sent) {
            logger()->warn("shell: cannot open the view {}: {}", ipc::log_text(*view), sent.error());
        }
    }
}

std::string window_problem_text(locale::Lang lang, const std::filesystem::path& file) {
    if (lang == locale::Lang::De) {
        return fmt::format("Das Fenster kann nicht angezeigt werden: {} fehlt oder ist beschädigt. Installieren Sie voxlane neu.",
                           file.string());
    }
    return fmt::format("The window cannot be shown: {} is missing or damaged. Reinstall voxlane.", file.string());
}

std::string window_problem(desktop::App& app) {
    const auto problem = problem_of(app);
    std::lock_guard lock(problem->mutex);
    return problem->text;
}

void on_window_problem(desktop::App& app, std::function<void()> changed) {
    const auto problem = problem_of(app);
    std::lock_guard lock(problem->mutex);
    problem->changed = std::move(changed);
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

void apply_language(desktop::App& app) {
    const auto state = app.state<app::AppState>();
    const std::string language(locale::json_text(state ? state->ui_lang() : locale::Lang::En));
    if (auto* window = app.window(kMainWindow)) {
        if (auto set = window->set_language(language); !set) {
            logger()->warn("shell: cannot set the language of {}: {}", window->label(), set.error());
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
