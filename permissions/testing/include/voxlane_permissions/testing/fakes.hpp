#pragma once

// Scriptable stand-ins: a system for SystemPermissions, and a whole
// Permissions object for the application's tests. Copies share one state, so
// a test keeps a copy and hands the other over.

#include "voxlane_permissions/permission.hpp"
#include "voxlane_permissions/platform.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlane_permissions::testing {

class FakePlatform final : public platform::Platform {
public:
    struct State {
        bool microphone_needs_grant = true;
        std::optional<std::int64_t> microphone;  // nullopt: cannot be read
        // What the system reads once it was asked; unchanged when unset.
        std::optional<std::int64_t> microphone_after_ask;
        int microphone_asks = 0;

        bool accessibility_needs_grant = true;
        bool trusted = false;
        bool trusted_after_request = false;
        int accessibility_requests = 0;

        std::map<permission::Permission, std::vector<std::string>> commands;
        tl::expected<void, std::string> opener{};
        std::vector<std::vector<std::string>> opener_calls;  // the command lines
    };

    FakePlatform() : state_(std::make_shared<State>()) {}
    State& state() { return *state_; }

    bool microphone_needs_grant() override { return state_->microphone_needs_grant; }
    std::optional<std::int64_t> microphone_authorization() override { return state_->microphone; }
    void ask_for_microphone() override;
    bool accessibility_needs_grant() override { return state_->accessibility_needs_grant; }
    bool accessibility_trusted() override { return state_->trusted; }
    bool request_accessibility() override;
    std::optional<std::vector<std::string>> settings_command(permission::Permission permission) override;
    tl::expected<void, std::string> start_opener(const std::vector<std::string>& command) override;

private:
    std::shared_ptr<State> state_;
};

class FakePermissions final : public permission::Permissions {
public:
    struct State {
        // Indexed by the permission's value.
        std::array<permission::PermissionState, 2> states{permission::PermissionState::NotNeeded,
                                                          permission::PermissionState::NotNeeded};
        // The state a request turns to; unchanged when unset.
        std::array<std::optional<permission::PermissionState>, 2> after_request{};
        // Whether there are settings to open, by the permission's value.
        std::array<bool, 2> settings{true, true};
        tl::expected<void, error::PermissionError> open_result{};
        std::vector<permission::Permission> requested;
        std::vector<permission::Permission> opened;
    };

    FakePermissions() : state_(std::make_shared<State>()) {}
    State& state() { return *state_; }
    void set(permission::Permission permission, permission::PermissionState state);

    permission::PermissionState status(permission::Permission permission) override;
    permission::PermissionState request(permission::Permission permission) override;
    bool has_settings(permission::Permission permission) override;
    tl::expected<void, error::PermissionError> open_settings(permission::Permission permission) override;

private:
    std::shared_ptr<State> state_;
};

}  // namespace voxlane_permissions::testing
