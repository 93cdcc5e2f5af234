/*
 * Derives the tray's first state, the interface language and a config copy from the settings, each
 * read under AppState's mutex.
 */
#include "app/app_state.hpp"

#include "model_file/model_file.hpp"

namespace voxlane::app {

tray_state::TrayState AppState::start_state() {
    std::lock_guard lock(mutex_);
    if (model_file::ModelFiles::of(settings_.config().dictation, models_dir_)) return tray_state::tray_state::Idle{};
    return tray_state::tray_state::ModelMissing{};
}

locale::Lang AppState::ui_lang() {
    using voxlane_core::config::ui::UiLanguage;
    UiLanguage language;
    {
        std::lock_guard lock(mutex_);
        language = settings_.config().ui.language;
    }
    switch (language) {
        case UiLanguage::En: return locale::Lang::En;
        case UiLanguage::De: return locale::Lang::De;
        case UiLanguage::System: break;
    }
    // Reached only for System. A missing or unknown locale falls back to English.
    const auto known =
        locale::known(system_locale_ ? std::optional<std::string_view>(*system_locale_) : std::nullopt);
    return known.value_or(locale::Lang::En);
}

voxlane_core::config::Config config_of(desktop::App& app) {
    auto state = app.state<AppState>();
    if (!state) return voxlane_core::config::Config::default_config();
    // The lambda returns by value, so the copy is made while the lock is held and stays usable
    // after it is released.
    return state->with_settings([](settings::Settings& s) { return s.config(); });
}

}  // namespace voxlane::app
