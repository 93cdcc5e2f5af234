/*
 * Composes the running program out of its parts in a fixed order. Settings and a not yet opened
 * history go into the shared AppState, and the model and status hubs are registered beside it. The
 * tray comes next, then the history starts opening, and the dictation is wired last because it
 * needs both the state and the tray. Only then are the login entry, theme, language and window
 * title applied and the window shown if needed. Tests can pass their own Parts instead of the
 * system's.
 */
#include "main/setup.hpp"

#include "app/app_state.hpp"
#include "glue/put_settings.hpp"
#include "glue/wiring.hpp"
#include "history/speech_engine.hpp"
#include "main/dictation.hpp"
#include "models/manager.hpp"
#include "logging/log.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"
#include "stamp/stamp.hpp"
#include "status/hub.hpp"
#include "threads/app_reach.hpp"
#include "tray/tray.hpp"

#include <desktop/linux/system_locale.hpp>
#include <desktop/linux/xdg_folders.hpp>
#include <voxlane_permissions/system.hpp>

#include <fmt/format.h>

#include <chrono>
#include <variant>

namespace voxlane::main {
namespace {

std::shared_ptr<spdlog::logger> logger() { return logging::module_logger("voxlane"); }

tl::expected<void, desktop::Error> fail(std::string text) { return tl::make_unexpected(desktop::Error{std::move(text)}); }

// Main thread, once the history is open: the file's encryption wins.
void follow_history_encryption(desktop::App& app) {
    auto state = app.state<app::AppState>();
    if (!state) return;
    const auto encrypted = state->history()->encrypted();
    // Without an answer from the history, or when file and settings agree, nothing changes; the
    // settings are touched only on a real difference.
    if (!encrypted || *encrypted == app::config_of(app).history.encrypt) return;
    logger()->info("history: the file's encryption ({}) wins over the settings", *encrypted);
    glue::follow_history_encryption(app);
}

}  // namespace

tl::expected<Parts, desktop::Error> system_parts() {
    Parts parts;
    parts.config_dir = desktop::xdg::config_folder_path();
    parts.data_dir = desktop::xdg::data_folder_path();
    // An empty path is how an unresolved folder shows. Both folders are checked before any service
    // is created, so a failure leaves nothing behind.
    if (parts.config_dir.empty()) return tl::make_unexpected(desktop::Error{"cannot resolve the config folder"});
    if (parts.data_dir.empty()) return tl::make_unexpected(desktop::Error{"cannot resolve the data folder"});
    parts.locale = desktop::system_locale();
    parts.history.engine = std::make_shared<history::SttSpeechEngine>();
    parts.permissions = std::make_unique<voxlane_permissions::system::SystemPermissions>();
    parts.login = std::make_shared<login::Autostart>(login::Autostart::for_user());
    return parts;
}

tl::expected<void, desktop::Error> setup(desktop::App& app, Parts parts) {
    const stamp::Stamp stamp = stamp::Stamp::current();
    const std::string stamp_text = fmt::format("voxlane {}", stamp::to_string(stamp));

    const std::filesystem::path models_dir = parts.data_dir / "models";
    // The settings store writes the file itself; the folder is made private
    // first so that the settings never sit in a folder others can read.
    (void)desktop::xdg::ensure_private_folder(parts.config_dir);
    auto settings = settings::Settings::open(parts.config_dir / "settings.json", parts.locale,
                                             std::chrono::system_clock::now());
    // A failure here is only logged, and start-up goes on: the dictation can work without a
    // history.
    if (auto made = desktop::xdg::ensure_private_folder(parts.data_dir); !made) {
        logger()->warn("history: cannot create the data folder: {}", made.error());
    }
    // The history opens once the tray is there: the system's key store may
    // take seconds to answer. Until then its state says it is being opened.
    auto hub = history::opening_history(app, parts.history);
    // Copied before the settings are moved into AppState below. The rest of the setup reads this
    // copy, so it works from the values found at start.
    const voxlane_core::config::Config config = settings.config();

    auto state = std::make_shared<app::AppState>(std::move(settings), hub, models_dir, parts.locale);
    app.manage(state);
    app.manage(std::make_shared<models::ModelsHub>(glue::model_reactions()));
    const tray_state::TrayState start = state->start_state();
    status::model::Live live;
    // Without a model the first status already says so, in line with the icon the tray starts
    // with, as both come from the same start state.
    if (std::holds_alternative<tray_state::tray_state::ModelMissing>(start)) {
        live.model = ipc::status::ModelState::Missing;
    }
    app.manage(std::make_shared<status::StatusHub>(std::move(parts.permissions), std::move(live), glue::status_hooks()));

    // The tray has to be installed before the dictation, which hooks its cancel item.
    if (auto installed = tray::install(app, start, glue::put_settings); !installed) return tl::make_unexpected(installed.error());
    // The opening may end after the program has begun to quit.
    history::open_history_later(*hub, parts.data_dir, config.history, std::move(parts.history),
                                [reach = threads::reach_of(app)] {
                                    // Two steps: the reach gives access to the app only if it can
                                    // still be had, and post_main then moves the work to the main
                                    // thread, where the settings are followed.
                                    reach->with([](desktop::App& running) {
                                        running.post_main([&running] { follow_history_encryption(running); });
                                    });
                                });
    if (auto wired = dictation::install(app); !wired) return fail(wired.error());

    if (parts.login) {
        app.manage<login::LoginItem>(parts.login);
        // Only switching on is synced here. With the setting off, an existing login entry is left
        // as it is.
        if (config.ui.open_at_login) {
            if (auto synced = login::sync(*parts.login, true); !synced) {
                logger()->warn("start: cannot switch open at login on: {}", synced.error());
            }
        }
    }
    shell::apply_theme(app, config.ui.theme);
    shell::apply_language(app);
    // A missing window is skipped, but a title that cannot be set stops start-up.
    if (desktop::Window* window = app.window(shell::kMainWindow)) {
        if (auto titled = window->set_title(stamp_text); !titled) return tl::make_unexpected(titled.error());
    }
    // Without a panel that shows the tray, the window is the only way in;
    // the panel is not waited for.
    if (!config.ui.onboarding_done) {
        // Until onboarding is done the window is shown at once, whether or not a tray is visible.
        shell::show_main(app, std::nullopt);
    } else {
        tray::when_shown_known(app, [&app](bool shown) {
            if (!shown) shell::show_main(app, std::nullopt);
        });
    }
    // Reached only when no step above returned an error, so a stamp file written here tells of a
    // completed setup.
    stamp::write_stamp_file_from_env(stamp);
    return {};
}

void on_second_launch(desktop::App& app) {
    logger()->info("shell: second launch, showing the window");
    shell::show_main(app, std::nullopt);
}

}  // namespace voxlane::main
