/*
 * Stores a new settings record and then brings the running program in line with it. put_settings
 * first takes the settings lock and the shortcuts lock, switches open at login and stores the
 * record; with both locks released, it applies the result from copies made inside. Errors reach
 * the caller only up to the storing, and later failures are just logged. follow_history_encryption
 * sends the current settings down the same path when they disagree with the history.
 */
#include "glue/put_settings.hpp"

#include "app/app_state.hpp"
#include "history/hub.hpp"
#include "dictation/state.hpp"
#include "dictation/update.hpp"
#include "ipc/settings_payload.hpp"
#include "login/login.hpp"
#include "logging/log.hpp"
#include "shell/shell.hpp"
#include "status/hub.hpp"
#include "tray/tray.hpp"

namespace voxlane::glue {

namespace {

auto logger() { return logging::module_logger("voxlane::app"); }

}  // namespace

tl::expected<settings::SettingsView, settings::UpdateError> put_settings(desktop::App& app,
                                                                         voxlane_core::config::Config next) {
    auto state = app.state<app::AppState>();
    if (!state) {
        return tl::unexpected(settings::UpdateError::save(settings::store::SaveError{settings::store::Io{"no settings"}}));
    }
    // What the history reports wins over the caller: if it is encrypted and next.history.encrypt
    // is false, true is stored. With no history or no answer, the caller's value stands.
    if (const auto& hub = state->history()) {
        if (auto encrypted = hub->encrypted()) next.history.encrypt = *encrypted;
    }

    settings::Changes changes;
    settings::SettingsView view;
    {
        std::lock_guard settings_lock(state->settings_mutex());
        auto hotkeys = app.state<dictation::HotkeyState>();
        // Declared outside the if so the lock lasts to the end of the block. Code that needs both
        // mutexes must take the settings one first, as here, or the two can deadlock.
        std::unique_lock<std::mutex> shortcuts_lock;
        if (hotkeys) shortcuts_lock = std::unique_lock(hotkeys->mutex());
        // Opening at login is switched before the record is stored: a refusal
        // (a program path no entry can hold, a folder that cannot be written)
        // fails the update and the setting keeps its value.
        const bool login_before = state->settings_locked().config().ui.open_at_login;
        auto login_item = app.state<login::LoginItem>();
        // Left alone when the value is unchanged, so an update of other settings cannot fail on
        // the login entry.
        const bool switch_login = login_item && next.ui.open_at_login != login_before;
        if (switch_login) {
            if (auto switched = login::sync(*login_item, next.ui.open_at_login); !switched) {
                logger()->warn("settings: cannot switch open at login to {}: {}", next.ui.open_at_login,
                               switched.error());
                return tl::unexpected(settings::UpdateError::login(switched.error()));
            }
        }
        auto updated = dictation::update::update_settings(state->settings_locked(),
                                                       hotkeys ? &hotkeys->shortcuts_locked() : nullptr, next);
        if (!updated) {
            // The login entry was already switched, so a failed update puts it back; otherwise it
            // would disagree with the setting.
            if (switch_login) {
                if (auto back = login::sync(*login_item, login_before); !back) {
                    logger()->warn("settings: cannot switch open at login back to {}: {}", login_before, back.error());
                }
            }
            return tl::unexpected(updated.error());
        }
        changes = *updated;
        view = state->settings_locked().view();
    }

    logger()->info("settings: changed {}", settings::log_text(changes));
    dictation::apply(app, view.config, changes.shortcuts);
    if (changes.history && state->history()) state->history()->apply(view.config.history);
    if (changes.tray) tray::refresh(app);
    // The theme is copied into the job, because changes is gone by the time the main thread may
    // run it.
    if (changes.theme) app.post_main([&app, theme = *changes.theme] { shell::apply_theme(app, theme); });
    if (changes.tray) app.post_main([&app] { shell::apply_language(app); });

    if (auto payload = ipc::settings_payload(view); !payload) {
        logger()->warn("settings: cannot tell the UI: {}", payload.error());
    } else if (auto sent = app.emit("settings-changed", payload->dump()); !sent) {
        logger()->warn("settings: cannot tell the UI: {}", sent.error());
    }
    status::changed(app);
    return view;
}

void follow_history_encryption(desktop::App& app) {
    auto state = app.state<app::AppState>();
    if (!state || !state->history()) return;
    auto config = app::config_of(app);
    const auto encrypted = state->history()->encrypted();
    // The config goes on unchanged, since put_settings itself writes the history's state into it.
    if (!encrypted || *encrypted == config.history.encrypt) return;
    if (auto put = put_settings(app, std::move(config)); !put) {
        logger()->warn("settings: cannot follow the history's encryption: {}", put.error());
    }
}

}  // namespace voxlane::glue
