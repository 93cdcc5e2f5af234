// The program's entry: assembles the desktop shell with the program's page,
// permission list and hooks, then hands the main thread to its loop.
#include "app/quit.hpp"
#include "hotkey/worker.hpp"
#include "commands/groups.hpp"
#include "instance/instance.hpp"
#include "main/setup.hpp"
#include "shell/shell.hpp"

#include "desktop/file_log.hpp"
#include "desktop/gtk_app.hpp"
#include "desktop/linux/indicator_tray.hpp"
#include "desktop/linux/native_file_dialog.hpp"
#include "desktop/linux/single_instance.hpp"
#include "desktop/linux/x11_global_shortcuts.hpp"
#include "desktop/linux/xdg_folders.hpp"
#include "desktop/log_file.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The page compiled in when the program is built (ui/dist, or the shell's
// small stand-in page while the front end is not built).
const desktop::Page& voxlane_page();

namespace voxlane {
namespace {

constexpr const char* main_window = "main";
constexpr auto worker_end_wait = std::chrono::seconds(10);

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

// The file dialog's parent: the program's one window, found by its title.
GtkWindow* main_gtk_window(const std::string&) {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it != nullptr && found == nullptr; it = it->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(it->data));
        if (title != nullptr && std::string_view(title).starts_with("voxlane")) found = GTK_WINDOW(it->data);
    }
    g_list_free(windows);
    return found;
}

desktop::Platform platform() {
    desktop::Platform platform;
    platform.make_tray = [](std::string_view id) -> tl::expected<std::unique_ptr<desktop::Tray>, desktop::Error> {
        auto made = desktop::make_indicator_tray(std::string(id));
        if (!made) return tl::make_unexpected(made.error());
        return std::unique_ptr<desktop::Tray>(std::move(*made));
    };
    platform.make_global_shortcuts = []() -> std::unique_ptr<desktop::GlobalShortcuts> {
        auto made = desktop::make_x11_global_shortcuts();
        if (!made) {
            spdlog::warn("shell: no global shortcuts: {}", made.error());
            return nullptr;
        }
        return std::move(*made);
    };
    platform.make_file_dialog = [](desktop::App&) { return desktop::make_native_file_dialog(&main_gtk_window); };
    return platform;
}

int run() {
    // A second launch hands over before anything else is opened: it writes
    // no log line and leaves the running instance's files alone.
    std::shared_ptr<desktop::App*> running = std::make_shared<desktop::App*>(nullptr);
    std::unique_ptr<desktop::SingleInstance> single;
    if (instance::guard_on_from_env()) {
        if (auto folder = desktop::xdg::runtime_folder()) {
            auto claim = desktop::SingleInstance::claim(
                desktop::single_instance_socket(*folder), {},
                [running](std::vector<std::string>, std::string) {
                    if (*running != nullptr) main::on_second_launch(**running);
                },
                getuid());
            if (claim.handed_over) return 0;
            single = std::move(claim.instance);
        }
    }
    desktop::log::install_file_log(desktop::log::program_log_options());

    auto built = desktop::GtkApp::create(app_config(), platform());
    if (!built) {
        std::fputs(fmt::format("Error: {}\n", built.error()).c_str(), stderr);
        return 1;
    }
    std::unique_ptr<desktop::GtkApp> app = std::move(*built);
    *running = app.get();
    desktop::App& shell_app = *app;
    app->set_command_handler([&shell_app](desktop::Invocation call) { return commands::invoke_handler(shell_app, call); });
    app->set_window_event_hook(&shell::on_window_event);
    app->set_run_event_hook(&shell::on_run_event);
    app->end_on_signals();
    const int code = app->run([](desktop::App& a) -> tl::expected<void, desktop::Error> {
        auto parts = main::system_parts();
        if (!parts) return tl::make_unexpected(parts.error());
        return main::setup(a, std::move(*parts));
    });
    app::stop_services(*app);
    *running = nullptr;
    single.reset();
    // Dropping the shell drops the dictation worker's last feeds; it ends on
    // its own thread and logs as it does.
    const auto worker = app->state<hotkey::worker::Ended>();
    app.reset();
    if (worker && !worker->wait_for(worker_end_wait)) {
        spdlog::warn("shell: the dictation worker did not stop within {} s", worker_end_wait.count());
    }
    spdlog::shutdown();
    return code;
}

}  // namespace
}  // namespace voxlane

int main() { return voxlane::run(); }
