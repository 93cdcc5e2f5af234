#include "ipc/view.hpp"

namespace voxlane::ipc {

std::string_view json_text(View view) {
    switch (view) {
        case View::Settings: return "settings";
        case View::Models: return "models";
        case View::Changelog: return "changelog";
    }
    return "settings";
}

std::string_view log_text(View view) {
    switch (view) {
        case View::Settings: return "Settings";
        case View::Models: return "Models";
        case View::Changelog: return "Changelog";
    }
    return "Settings";
}

}  // namespace voxlane::ipc
