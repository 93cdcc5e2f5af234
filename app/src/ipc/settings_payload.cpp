#include "ipc/settings_payload.hpp"

#include "ipc/config.hpp"

namespace voxlane::ipc {

tl::expected<nlohmann::ordered_json, std::string> settings_payload(const settings::SettingsView& view) {
    auto config = config::to_json(config::Config::from(view.config));
    if (!config) return tl::unexpected(config.error());
    nlohmann::ordered_json out;
    out["config"] = std::move(*config);
    out["notice"] = view.notice ? settings::store::to_json(*view.notice) : nlohmann::ordered_json(nullptr);
    out["persistent"] = view.persistent;
    return out;
}

}  // namespace voxlane::ipc
