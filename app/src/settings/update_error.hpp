#pragma once

#include "shortcut/error.hpp"
#include "settings/store.hpp"

#include "voxlane_core/error.hpp"

#include <fmt/format.h>

#include <string>
#include <variant>

namespace voxlane::settings {

// Opening at login could not be switched as the update asks.
struct LoginRefused {
    std::string message;
    bool operator==(const LoginRefused&) const = default;
};

// Why a settings update was refused. Cases in this order: Shortcut, Invalid, Save, Login.
struct UpdateError {
    std::variant<shortcut::error::ShortcutError, voxlane_core::Error, store::SaveError, LoginRefused> value;

    static UpdateError shortcut(shortcut::error::ShortcutError e) { return UpdateError{std::move(e)}; }
    static UpdateError invalid(voxlane_core::Error e) { return UpdateError{std::move(e)}; }
    static UpdateError save(store::SaveError e) { return UpdateError{std::move(e)}; }
    static UpdateError login(std::string message) { return UpdateError{LoginRefused{std::move(message)}}; }

    bool operator==(const UpdateError&) const = default;
};

// The carried error's own text.
std::string to_string(const UpdateError& error);

}  // namespace voxlane::settings

template <>
struct fmt::formatter<voxlane::settings::UpdateError> : fmt::formatter<std::string> {
    auto format(const voxlane::settings::UpdateError& e, format_context& ctx) const {
        return fmt::formatter<std::string>::format(voxlane::settings::to_string(e), ctx);
    }
};
