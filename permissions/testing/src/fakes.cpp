#include "voxlane_permissions/testing/fakes.hpp"

namespace voxlane_permissions::testing {

namespace {
std::size_t index(permission::Permission permission) { return static_cast<std::size_t>(permission); }
}  // namespace

void FakePlatform::ask_for_microphone() {
    ++state_->microphone_asks;
    if (state_->microphone_after_ask) state_->microphone = state_->microphone_after_ask;
}

bool FakePlatform::request_accessibility() {
    ++state_->accessibility_requests;
    if (state_->trusted_after_request) state_->trusted = true;
    return state_->trusted;
}

std::optional<std::vector<std::string>> FakePlatform::settings_command(permission::Permission permission) {
    const auto found = state_->commands.find(permission);
    if (found == state_->commands.end()) return std::nullopt;
    return found->second;
}

tl::expected<void, std::string> FakePlatform::start_opener(const std::vector<std::string>& command) {
    state_->opener_calls.push_back(command);
    return state_->opener;
}

void FakePermissions::set(permission::Permission permission, permission::PermissionState state) {
    state_->states[index(permission)] = state;
}

permission::PermissionState FakePermissions::status(permission::Permission permission) {
    return state_->states[index(permission)];
}

permission::PermissionState FakePermissions::request(permission::Permission permission) {
    state_->requested.push_back(permission);
    if (const auto& next = state_->after_request[index(permission)]) state_->states[index(permission)] = *next;
    return state_->states[index(permission)];
}

bool FakePermissions::has_settings(permission::Permission permission) { return state_->settings[index(permission)]; }

tl::expected<void, error::PermissionError> FakePermissions::open_settings(permission::Permission permission) {
    state_->opened.push_back(permission);
    return state_->open_result;
}

}  // namespace voxlane_permissions::testing
