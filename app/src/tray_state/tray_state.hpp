#pragma once

// The menu-bar state and model labels.

#include <voxlane_core/dictation.hpp>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <variant>

namespace voxlane::tray_state {

namespace tray_state {
struct Idle {
    bool operator==(const Idle&) const = default;
};
struct Recording {
    bool operator==(const Recording&) const = default;
};
struct Transcribing {
    bool operator==(const Transcribing&) const = default;
};
struct Error {
    voxlane_core::dictation::ErrorKind kind;
    bool operator==(const Error&) const = default;
};
struct ModelLoading {
    bool operator==(const ModelLoading&) const = default;
};
struct ModelMissing {
    bool operator==(const ModelMissing&) const = default;
};
}  // namespace tray_state

using TrayState = std::variant<tray_state::Idle, tray_state::Recording, tray_state::Transcribing, tray_state::Error,
                               tray_state::ModelLoading, tray_state::ModelMissing>;

// Case name, Error with its kind in parentheses: "Error(MicrophoneLost)".
std::string log_text(const TrayState& state);

// "large-v3-turbo-q5_0" -> "large-v3-turbo q5_0"; names without a
// quantisation suffix come back unchanged.
std::string model_label(std::string_view name);

}  // namespace voxlane::tray_state

template <>
struct fmt::formatter<voxlane::tray_state::TrayState> : fmt::formatter<std::string> {
    auto format(const voxlane::tray_state::TrayState& v, format_context& ctx) const {
        return fmt::formatter<std::string>::format(voxlane::tray_state::log_text(v), ctx);
    }
};
