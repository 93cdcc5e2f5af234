#pragma once

// How a module below the shell glue hands in a new settings record: stored,
// then applied to every service that follows it. The composition passes the
// glue's put_settings.

#include "settings/settings.hpp"

#include <voxlane_core/config.hpp>

#include <desktop/app.hpp>

#include <functional>

namespace voxlane::app {

using PutSettings = std::function<tl::expected<settings::SettingsView, settings::UpdateError>(
    desktop::App&, voxlane_core::config::Config)>;

}  // namespace voxlane::app
