#pragma once

// The application record that start-up registers before anything else: the
// settings behind their mutex, the history hub, the models folder and the
// system locale.

#include "locale/locale.hpp"
#include "settings/settings.hpp"
#include "tray_state/tray_state.hpp"

#include <desktop/app.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace voxlane::history {
class HistoryHub;
}

namespace voxlane::app {

class AppState {
public:
    AppState(settings::Settings settings, std::shared_ptr<history::HistoryHub> history,
             std::filesystem::path models_dir, std::optional<std::string> system_locale)
        : settings_(std::move(settings)),
          history_(std::move(history)),
          models_dir_(std::move(models_dir)),
          system_locale_(std::move(system_locale)) {}

    // Runs `f` on the settings under their lock.
    template <typename F>
    auto with_settings(F&& f) {
        std::lock_guard lock(mutex_);
        return f(settings_);
    }
    std::mutex& settings_mutex() { return mutex_; }
    // Only with settings_mutex() held.
    settings::Settings& settings_locked() { return settings_; }

    tray_state::TrayState start_state();
    locale::Lang ui_lang();

    const std::shared_ptr<history::HistoryHub>& history() const { return history_; }
    const std::filesystem::path& models_dir() const { return models_dir_; }
    const std::optional<std::string>& system_locale() const { return system_locale_; }

private:
    std::mutex mutex_;
    settings::Settings settings_;
    std::shared_ptr<history::HistoryHub> history_;
    std::filesystem::path models_dir_;
    std::optional<std::string> system_locale_;
};

// A copy of the record in force; the defaults when no AppState is registered.
voxlane_core::config::Config config_of(desktop::App& app);

}  // namespace voxlane::app
