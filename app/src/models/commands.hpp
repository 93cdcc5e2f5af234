#pragma once

// What the command surface calls for the model commands.

#include "models/manager.hpp"

namespace voxlane::models::commands {

// {"rows":[…]}
nlohmann::ordered_json list_models(desktop::App& app);
tl::expected<void, error::AppError> cancel_download(desktop::App& app, const std::string& name);
tl::expected<nlohmann::ordered_json, error::AppError> use_model(desktop::App& app, const std::string& name);

}  // namespace voxlane::models::commands
