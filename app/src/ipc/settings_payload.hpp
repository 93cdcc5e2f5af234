#pragma once

#include "settings/settings.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>

namespace voxlane::ipc {

// {"config":…,"notice":…|null,"persistent":…}: the settings as the front end sees them.
tl::expected<nlohmann::ordered_json, std::string> settings_payload(const settings::SettingsView& view);

}  // namespace voxlane::ipc
