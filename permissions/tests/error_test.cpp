#include "voxlane_permissions/error.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using voxlane_permissions::error::ExitStatus;
using voxlane_permissions::error::PermissionError;

struct TextCase {
    PermissionError error;
    const char* text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.text; }

class PermissionErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(PermissionErrorText, DisplayText) {
    EXPECT_EQ(to_string(GetParam().error), GetParam().text);
    EXPECT_EQ(fmt::format("{}", GetParam().error), GetParam().text);
}

// Test names, in the order of the cases.
constexpr const char* kErrorNames[] = {
    "NoSettingsPane", "Spawn", "FailedWithExitStatus", "FailedWithSignal", "FailedWithCoreDump"};
INSTANTIATE_TEST_SUITE_P(
    Permissions, PermissionErrorText,
    ::testing::Values(
        TextCase{PermissionError::no_settings_pane(), "this OS has no settings pane for this permission"},
        TextCase{PermissionError::spawn("No such file or directory (os error 2)"),
                 "could not start the settings opener: No such file or directory (os error 2)"},
        TextCase{PermissionError::failed(ExitStatus::exited(1)), "the settings opener failed with exit status: 1"},
        TextCase{PermissionError::failed(ExitStatus::signaled(9)),
                 "the settings opener failed with signal: 9 (SIGKILL)"},
        TextCase{PermissionError::failed(ExitStatus::signaled(11, true)),
                 "the settings opener failed with signal: 11 (SIGSEGV) (core dumped)"}),
    [](const auto& info) {
        return info.index < std::size(kErrorNames) ? std::string(kErrorNames[info.index]) : std::to_string(info.index);
    });

}  // namespace
