#pragma once

// What the command surface calls for the model commands.

#include "locale/locale.hpp"
#include "models/manager.hpp"

#include <voxlane_audio/device.hpp>

namespace voxlane::models::commands {

// {"rows":[…]}
nlohmann::ordered_json list_models(desktop::App& app);
tl::expected<void, error::AppError> cancel_download(desktop::App& app, const std::string& name);
tl::expected<nlohmann::ordered_json, error::AppError> use_model(desktop::App& app, const std::string& name);

// [{"id":…,"description":…,"isDefault":…}] from an enumeration's outcome;
// a failure is logged and answered as devicesUnavailable.
tl::expected<nlohmann::ordered_json, error::AppError> input_device_list(
    const tl::expected<std::vector<voxlane_audio::device::DeviceInfo>, voxlane_audio::error::Error>& devices);
// The microphones of the default audio host, read anew. Blocks: task threads only.
tl::expected<nlohmann::ordered_json, error::AppError> list_input_devices();

// The open-file dialog's title in the interface language.
std::string_view choose_file_title(locale::Lang lang);
// The settings payload after a file was chosen; none when the dialog was cancelled.
tl::expected<std::optional<nlohmann::ordered_json>, error::AppError> choose_model_file(desktop::App& app);

}  // namespace voxlane::models::commands
