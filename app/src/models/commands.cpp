#include "models/commands.hpp"

#include "app/app_state.hpp"
#include "ipc/input_device.hpp"
#include "logging/log.hpp"

namespace voxlane::models::commands {

namespace {

auto logger() { return logging::module_logger("voxlane::models::commands"); }

}  // namespace

nlohmann::ordered_json list_models(desktop::App& app) { return ipc::models::list_json(list(app)); }

tl::expected<void, error::AppError> cancel_download(desktop::App& app, const std::string& name) {
    return cancel(app, name);
}

tl::expected<nlohmann::ordered_json, error::AppError> use_model(desktop::App& app, const std::string& name) {
    return models::use_model(app, name);
}

tl::expected<nlohmann::ordered_json, error::AppError> input_device_list(
    const tl::expected<std::vector<voxlane_audio::device::DeviceInfo>, voxlane_audio::error::Error>& devices) {
    if (!devices) {
        const std::string text = voxlane_audio::error::to_string(devices.error());
        logger()->warn("audio: cannot list the input devices: {}", text);
        return tl::make_unexpected(error::AppError::make(error::AppErrorKind::DevicesUnavailable, text));
    }
    std::vector<ipc::models::InputDevice> list;
    list.reserve(devices->size());
    for (const auto& info : *devices) list.push_back(ipc::models::InputDevice::from(info));
    return ipc::models::to_json(list);
}

tl::expected<nlohmann::ordered_json, error::AppError> list_input_devices() {
    return input_device_list(voxlane_audio::device::input_devices());
}

std::string_view choose_file_title(locale::Lang lang) {
    return lang == locale::Lang::De ? "Sprachmodell-Datei wählen" : "Choose a speech model file";
}

tl::expected<std::optional<nlohmann::ordered_json>, error::AppError> choose_model_file(desktop::App& app) {
    auto state = app.state<app::AppState>();
    const locale::Lang lang = state ? state->ui_lang() : locale::Lang::En;
    return choose_file(app, std::string(choose_file_title(lang)));
}

}  // namespace voxlane::models::commands
