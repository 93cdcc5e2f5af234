#pragma once

// The one way a new settings record enters the program: stored first, then
// applied to every service that follows it.

#include "settings/settings.hpp"

#include <desktop/app.hpp>

namespace voxlane::glue {

tl::expected<settings::SettingsView, settings::UpdateError> put_settings(desktop::App& app,
                                                                         voxlane_core::config::Config next);
// Makes the settings follow the history file's encryption.
void follow_history_encryption(desktop::App& app);

}  // namespace voxlane::glue
