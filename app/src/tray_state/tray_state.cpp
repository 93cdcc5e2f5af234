#include "tray_state/tray_state.hpp"

#include <voxlane_base/overload.hpp>

namespace voxlane::tray_state {

namespace {
using voxlane_base::Overload;
}  // namespace

std::string log_text(const TrayState& state) {
    return std::visit(Overload{
                          [](const tray_state::Idle&) -> std::string { return "Idle"; },
                          [](const tray_state::Recording&) -> std::string { return "Recording"; },
                          [](const tray_state::Transcribing&) -> std::string { return "Transcribing"; },
                          [](const tray_state::Error& e) -> std::string { return fmt::format("Error({})", e.kind); },
                          [](const tray_state::ModelLoading&) -> std::string { return "ModelLoading"; },
                          [](const tray_state::ModelMissing&) -> std::string { return "ModelMissing"; },
                      },
                      state);
}

std::string model_label(std::string_view name) {
    const auto at = name.rfind("-q");
    if (at == std::string_view::npos) return std::string(name);
    const auto rest = name.substr(at + 2);
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::string(name);
    return fmt::format("{} q{}", name.substr(0, at), rest);
}

}  // namespace voxlane::tray_state
