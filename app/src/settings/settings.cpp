#include "settings/settings.hpp"

#include "locale/locale.hpp"
#include "logging/log.hpp"

#include <fmt/format.h>

namespace voxlane::settings {

namespace {

auto logger() { return logging::module_logger("voxlane::settings"); }

template <typename T, typename F>
std::string optional_text(const std::optional<T>& value, F&& text) {
    return value ? fmt::format("Some({})", text(*value)) : std::string("None");
}

}  // namespace

Changes Changes::between(const voxlane_core::config::Config& a, const voxlane_core::config::Config& b) {
    Changes c;
    // Paths compare by their components.
    const bool path_changed = a.dictation.model_path.has_value() != b.dictation.model_path.has_value() ||
                              (a.dictation.model_path && a.dictation.model_path->compare(*b.dictation.model_path) != 0);
    c.tray = a.ui.language != b.ui.language || a.dictation.language != b.dictation.language ||
             a.dictation.hotkey != b.dictation.hotkey || a.dictation.model != b.dictation.model || path_changed;
    if (a.ui.open_at_login != b.ui.open_at_login) c.open_at_login = b.ui.open_at_login;
    if (a.ui.theme != b.ui.theme) c.theme = b.ui.theme;
    c.shortcuts = a.dictation.hotkey != b.dictation.hotkey || a.dictation.paste_last_hotkey != b.dictation.paste_last_hotkey;
    c.history = a.history.enabled != b.history.enabled || a.history.encrypt != b.history.encrypt ||
                a.history.keep_audio != b.history.keep_audio || a.history.limit != b.history.limit;
    return c;
}

std::string log_text(const Changes& c) {
    return fmt::format("Changes {{ tray: {}, open_at_login: {}, theme: {}, shortcuts: {}, history: {} }}", c.tray,
                       optional_text(c.open_at_login, [](bool v) { return v ? "true" : "false"; }),
                       optional_text(c.theme, [](auto t) { return voxlane_core::config::ui::log_text(t); }),
                       c.shortcuts, c.history);
}

Settings Settings::open(std::filesystem::path path, std::optional<std::string> system_locale,
                        std::chrono::system_clock::time_point now, std::shared_ptr<store::Disk> disk) {
    store::Store store(std::move(path), std::move(disk));
    auto loaded = store.load(now);
    if (loaded.absent) {
        using voxlane_core::config::Language;
        const auto lang = locale::known(system_locale ? std::optional<std::string_view>(*system_locale) : std::nullopt);
        loaded.config.dictation.language =
            !lang ? Language::Auto : (*lang == locale::Lang::De ? Language::De : Language::En);
        if (auto saved = store.save(loaded.config); !saved) {
            logger()->warn("settings: first write of {} failed: {}", store.path().string(), saved.error());
        }
    }
    if (loaded.notice) logger()->warn("settings: {}", *loaded.notice);
    return Settings(std::move(store), std::move(loaded.config), std::move(loaded.notice));
}

SettingsView Settings::view() const { return SettingsView{config_, notice_, !store_.read_only()}; }

tl::expected<Changes, UpdateError> Settings::update(voxlane_core::config::Config next) {
    if (auto valid = next.validate(); !valid) return tl::unexpected(UpdateError::invalid(valid.error()));
    if (auto saved = store_.save(next); !saved) return tl::unexpected(UpdateError::save(saved.error()));
    Changes changes = Changes::between(config_, next);
    config_ = std::move(next);
    return changes;
}

}  // namespace voxlane::settings
