#include "models/commands.hpp"

namespace voxlane::models::commands {

nlohmann::ordered_json list_models(desktop::App& app) { return ipc::models::list_json(list(app)); }

tl::expected<void, error::AppError> cancel_download(desktop::App& app, const std::string& name) {
    return cancel(app, name);
}

tl::expected<nlohmann::ordered_json, error::AppError> use_model(desktop::App& app, const std::string& name) {
    return models::use_model(app, name);
}

}  // namespace voxlane::models::commands
