#include "ipc/input_device.hpp"

namespace voxlane::ipc::models {

InputDevice InputDevice::from(const voxlane_audio::device::DeviceInfo& info) {
    return InputDevice{info.id.text(), info.name, info.is_default};
}

nlohmann::ordered_json to_json(const InputDevice& device) {
    nlohmann::ordered_json out;
    out["id"] = device.id;
    out["description"] = device.description;
    out["isDefault"] = device.is_default;
    return out;
}

nlohmann::ordered_json to_json(const std::vector<InputDevice>& devices) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& device : devices) out.push_back(to_json(device));
    return out;
}

}  // namespace voxlane::ipc::models
