#include "voxlane_permissions/system.hpp"
#include "voxlane_permissions/testing/fakes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using voxlane_permissions::error::PermissionError;
using voxlane_permissions::permission::Permission;
using voxlane_permissions::permission::PermissionState;
using voxlane_permissions::system::SystemPermissions;
using voxlane_permissions::testing::FakePlatform;

struct Rig {
    FakePlatform platform;
    SystemPermissions permissions{std::make_unique<FakePlatform>(platform)};
    FakePlatform::State& state() { return platform.state(); }
};

struct MicrophoneCase {
    std::string name;
    bool needs_grant;
    std::optional<std::int64_t> value;
    std::optional<std::int64_t> after_ask;
    PermissionState status;
    PermissionState request;
    int asks;
};

void PrintTo(const MicrophoneCase& c, std::ostream* os) { *os << c.name; }

class Microphone : public ::testing::TestWithParam<MicrophoneCase> {};

TEST_P(Microphone, StatusAndRequest) {
    const auto& c = GetParam();
    Rig rig;
    rig.state().microphone_needs_grant = c.needs_grant;
    rig.state().microphone = c.value;
    rig.state().microphone_after_ask = c.after_ask;

    EXPECT_EQ(rig.permissions.status(Permission::Microphone), c.status);
    EXPECT_EQ(rig.state().microphone_asks, 0) << "reading the state must not ask";
    EXPECT_EQ(rig.permissions.request(Permission::Microphone), c.request);
    EXPECT_EQ(rig.state().microphone_asks, c.asks);
}

using S = PermissionState;
INSTANTIATE_TEST_SUITE_P(
    Permissions, Microphone,
    ::testing::Values(MicrophoneCase{"PromptStillOpen", true, 0, std::nullopt, S::NotDetermined, S::NotDetermined, 1},
                      MicrophoneCase{"ReadAgainAfterAsking", true, 0, 3, S::NotDetermined, S::Granted, 1},
                      MicrophoneCase{"Restricted", true, 1, std::nullopt, S::Restricted, S::Restricted, 0},
                      MicrophoneCase{"Denied", true, 2, std::nullopt, S::Denied, S::Denied, 0},
                      MicrophoneCase{"Authorized", true, 3, std::nullopt, S::Granted, S::Granted, 0},
                      MicrophoneCase{"UnknownValue", true, 7, std::nullopt, S::Denied, S::Denied, 0},
                      MicrophoneCase{"NegativeValue", true, -1, std::nullopt, S::Denied, S::Denied, 0},
                      MicrophoneCase{"Unreadable", true, std::nullopt, 3, S::Denied, S::Denied, 0},
                      MicrophoneCase{"NoGrantNeeded", false, 0, 3, S::NotNeeded, S::NotNeeded, 0}),
    [](const auto& info) { return info.param.name; });

struct AccessibilityCase {
    std::string name;
    bool needs_grant;
    bool trusted;
    bool trusted_after_request;
    PermissionState status;
    PermissionState request;
};

void PrintTo(const AccessibilityCase& c, std::ostream* os) { *os << c.name; }

class Accessibility : public ::testing::TestWithParam<AccessibilityCase> {};

TEST_P(Accessibility, StatusAndRequest) {
    const auto& c = GetParam();
    Rig rig;
    rig.state().accessibility_needs_grant = c.needs_grant;
    rig.state().trusted = c.trusted;
    rig.state().trusted_after_request = c.trusted_after_request;

    EXPECT_EQ(rig.permissions.status(Permission::Accessibility), c.status);
    EXPECT_EQ(rig.state().accessibility_requests, 0) << "reading the state must not prompt";
    EXPECT_EQ(rig.permissions.request(Permission::Accessibility), c.request);
    EXPECT_EQ(rig.state().accessibility_requests, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Permissions, Accessibility,
    ::testing::Values(AccessibilityCase{"Untrusted", true, false, false, S::Denied, S::Denied},
                      AccessibilityCase{"TrustedAfterPrompt", true, false, true, S::Denied, S::Granted},
                      AccessibilityCase{"Trusted", true, true, true, S::Granted, S::Granted},
                      AccessibilityCase{"NoGrantNeeded", false, true, true, S::NotNeeded, S::NotNeeded},
                      AccessibilityCase{"NoGrantNeededButNoDisplay", false, false, false, S::Denied, S::Denied}),
    [](const auto& info) { return info.param.name; });

struct OpenCase {
    std::string name;
    bool has_command;
    tl::expected<void, std::string> opener;
    std::optional<PermissionError> error;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenSettings : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenSettings, StartsTheOpenerWithItsCommandLine) {
    const auto& c = GetParam();
    const std::vector<std::string> command = {"/usr/bin/sound-settings", "input", "a b"};
    Rig rig;
    if (c.has_command) rig.state().commands[Permission::Microphone] = command;
    rig.state().opener = c.opener;

    EXPECT_EQ(rig.permissions.has_settings(Permission::Microphone), c.has_command);
    EXPECT_FALSE(rig.permissions.has_settings(Permission::Accessibility));
    EXPECT_TRUE(rig.state().opener_calls.empty()) << "asking must not open anything";
    const auto result = rig.permissions.open_settings(Permission::Microphone);

    if (c.error) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), *c.error);
    } else {
        EXPECT_TRUE(result.has_value()) << to_string(result.error());
    }
    if (c.has_command) {
        EXPECT_EQ(rig.state().opener_calls, (std::vector<std::vector<std::string>>{command}));
    } else {
        EXPECT_TRUE(rig.state().opener_calls.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Permissions, OpenSettings,
    ::testing::Values(OpenCase{"Opened", true, {}, std::nullopt},
                      OpenCase{"NoSettings", false, {}, PermissionError::no_settings_pane()},
                      OpenCase{"NotStarted", true, tl::unexpected(std::string("Failed to execute child process")),
                               PermissionError::spawn("Failed to execute child process")}),
    [](const auto& info) { return info.param.name; });

}  // namespace
