#include "tray/icons.hpp"

namespace voxlane::tray::icons {

std::string_view name(const tray_state::TrayState& state) {
    static constexpr std::string_view names[] = {"voxlane-idle-symbolic", "voxlane-recording-symbolic",
                                                 "voxlane-transcribing-symbolic", "voxlane-error-symbolic",
                                                 "voxlane-model-symbolic"};
    const auto index = state.index();
    return names[index >= 4 ? 4 : index];
}

}  // namespace voxlane::tray::icons
