#include "ipc/status.hpp"

namespace voxlane::ipc::status {

std::string_view json_text(ModelState state) {
    switch (state) {
        case ModelState::Ready: return "ready";
        case ModelState::Loading: return "loading";
        case ModelState::Missing: break;
    }
    return "missing";
}

std::string_view log_text(ModelState state) {
    switch (state) {
        case ModelState::Ready: return "Ready";
        case ModelState::Loading: return "Loading";
        case ModelState::Missing: break;
    }
    return "Missing";
}

std::string_view json_text(voxlane_permissions::permission::PermissionState state) {
    using voxlane_permissions::permission::PermissionState;
    switch (state) {
        case PermissionState::Granted: return "granted";
        case PermissionState::Denied: return "denied";
        case PermissionState::NotDetermined: return "notDetermined";
        case PermissionState::Restricted: return "restricted";
        case PermissionState::NotNeeded: break;
    }
    return "notNeeded";
}

}  // namespace voxlane::ipc::status
