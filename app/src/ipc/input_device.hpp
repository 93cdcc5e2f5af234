#pragma once

// A microphone as the front end lists it.

#include <voxlane_audio/device.hpp>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace voxlane::ipc::models {

struct InputDevice {
    std::string id;  // the text the settings store for the chosen microphone
    std::string description;
    bool is_default = false;

    static InputDevice from(const voxlane_audio::device::DeviceInfo& info);
    bool operator==(const InputDevice&) const = default;
};

// {"id":…,"description":…,"isDefault":…}
nlohmann::ordered_json to_json(const InputDevice& device);
nlohmann::ordered_json to_json(const std::vector<InputDevice>& devices);

}  // namespace voxlane::ipc::models
