#pragma once

// The settings record the running program obeys, with its file and the
// notice that loading gave.

#include "settings/store.hpp"
#include "settings/update_error.hpp"

#include <voxlane_core/config.hpp>

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace voxlane::settings {

struct SettingsView {
    voxlane_core::config::Config config;
    std::optional<store::Notice> notice;
    bool persistent = true;
    bool operator==(const SettingsView&) const = default;
};

// Which effects an accepted update asks for.
struct Changes {
    bool tray = false;
    std::optional<bool> open_at_login;
    std::optional<voxlane_core::config::ui::Theme> theme;
    bool shortcuts = false;
    bool history = false;

    static Changes between(const voxlane_core::config::Config& before, const voxlane_core::config::Config& after);
    bool operator==(const Changes&) const = default;
};

// "Changes { tray: false, open_at_login: None, theme: Some(Dark), shortcuts: false, history: false }"
std::string log_text(const Changes& changes);

class Settings {
public:
    // Never fails; a first start writes the file with the language of the locale.
    static Settings open(std::filesystem::path path, std::optional<std::string> system_locale,
                         std::chrono::system_clock::time_point now,
                         std::shared_ptr<store::Disk> disk = std::make_shared<store::Disk>());

    SettingsView view() const;
    const voxlane_core::config::Config& config() const { return config_; }
    tl::expected<Changes, UpdateError> update(voxlane_core::config::Config next);

private:
    Settings(store::Store store, voxlane_core::config::Config config, std::optional<store::Notice> notice)
        : store_(std::move(store)), config_(std::move(config)), notice_(std::move(notice)) {}

    store::Store store_;
    voxlane_core::config::Config config_;
    std::optional<store::Notice> notice_;
};

}  // namespace voxlane::settings
