// The program's entry: assembles the desktop shell with the program's page,
// permission list and hooks, then hands the main thread to its loop.
#include "instance/instance.hpp"
#include "stamp/stamp.hpp"

#include "desktop/gtk_app.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The page compiled in when the program is built (ui/dist, or the shell's
// small stand-in page while the front end is not built).
const desktop::Page& voxlane_page();

namespace voxlane {
namespace {

constexpr const char* main_window = "main";

// The program's own commands: the only ones the page may call, besides
// listening to events.
const std::vector<std::string> program_commands = {
    "app_stamp", "begin_retranscribe", "begin_trial", "cancel_download", "cancel_retranscribe",
    "change_history_passphrase", "check_shortcut", "choose_model_file", "close_window", "delete_model",
    "download_model", "get_settings", "get_status", "history_delete", "history_delete_all", "history_list",
    "history_paste", "history_reset", "history_revisions", "history_state", "list_input_devices", "list_models",
    "lock_history", "onboarding_models", "open_link", "open_permission_settings", "paste_last_again",
    "remove_history_passphrase", "request_permission", "resume_shortcuts", "set_history_encryption",
    "set_history_passphrase", "set_settings", "shortcut_status", "subscribe_level", "suspend_shortcuts",
    "system_language", "toggle_dictation", "unlock_history", "use_model", "use_revision",
};

desktop::AppConfig app_config() {
    desktop::AppConfig config;
    config.identifier = "com.velkorin.voxlane";
    config.windows.push_back(desktop::WindowConfig{.label = main_window,
                                                   .title = "voxlane",
                                                   .width = 720,
                                                   .height = 520,
                                                   .min_width = 600,
                                                   .min_height = 420,
                                                   .visible = false});
    config.page = &voxlane_page();
    config.content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
    config.commands = program_commands;
#ifdef NDEBUG
    config.developer_tools = false;
#else
    config.developer_tools = true;
#endif
    return config;
}

// The command handler. Until the command table exists it answers the build
// stamp only; every other name is unknown to it.
bool invoke_handler(const desktop::Invocation& invocation) {
    if (invocation.command() == "app_stamp") {
        invocation.resolve(stamp::to_json_text(stamp::Stamp::current()));
        return true;
    }
    return false;
}

// Closing the window "main" only hides it; the program lives on in the tray.
void on_window_event(desktop::App&, desktop::Window& window, desktop::WindowEvent& event) {
    if (event.kind != desktop::WindowEvent::Kind::CloseRequested || window.label() != main_window) return;
    event.prevent_close = true;
    if (auto hidden = window.hide(); !hidden) {
        spdlog::warn("shell: cannot hide the main window: {}", hidden.error());
    }
}

// An exit request without a code is refused: only Quit (with a code) and the
// signals end the program.
void on_run_event(desktop::App&, desktop::RunEvent& event) {
    if (event.kind == desktop::RunEvent::Kind::ExitRequested && !event.exit_code) event.prevent_exit = true;
}

// The start-up step until the full composition lands: title the window with
// the stamp, show the page, write the stamp file.
tl::expected<void, desktop::Error> setup(desktop::App& app) {
    const stamp::Stamp current = stamp::Stamp::current();
    desktop::Window* window = app.window(main_window);
    if (window == nullptr) return tl::make_unexpected(desktop::Error{"no main window"});
    if (auto titled = window->set_title(fmt::format("voxlane {}", stamp::to_string(current))); !titled) {
        return tl::make_unexpected(titled.error());
    }
    if (auto shown = window->show(); !shown) return tl::make_unexpected(shown.error());
    stamp::write_stamp_file_from_env(current);
    return {};
}

int main() {
    desktop::Platform platform;
    // The single-instance guard, the log file, launch at login, the global
    // shortcuts and the file dialog join here as their platform services land.
    [[maybe_unused]] const bool single_instance = instance::guard_on_from_env();

    auto built = desktop::GtkApp::create(app_config(), std::move(platform));
    if (!built) {
        std::fputs(fmt::format("Error: {}\n", built.error()).c_str(), stderr);
        return 1;
    }
    std::unique_ptr<desktop::GtkApp> app = std::move(*built);
    app->set_command_handler([](desktop::Invocation invocation) { return invoke_handler(invocation); });
    app->set_window_event_hook(&on_window_event);
    app->set_run_event_hook(&on_run_event);
    app->end_on_signals();
    const int code = app->run(&setup);
    spdlog::shutdown();
    return code;
}

}  // namespace
}  // namespace voxlane

int main() { return voxlane::main(); }
