#include "ipc/session_status.hpp"

namespace voxlane::ipc {

std::string_view json_text(PasteMethod method) {
    switch (method) {
        case PasteMethod::X11: return "x11";
        case PasteMethod::RemoteDesktop: return "remoteDesktop";
        case PasteMethod::Wlroots: return "wlroots";
        case PasteMethod::None: break;
    }
    return "none";
}

std::string_view session_text(const SessionStatus& status) {
    return status.session == desktop::SessionKind::Wayland ? "wayland" : "x11";
}

nlohmann::ordered_json paste_json(const SessionStatus& status) {
    return nlohmann::ordered_json{{"method", std::string(json_text(status.method))}, {"ready", status.ready}};
}

}  // namespace voxlane::ipc
