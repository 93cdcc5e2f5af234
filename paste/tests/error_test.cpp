/*
 * Pins the text of the four kinds of error listed below, through to_string() and through fmt,
 * which must agree.
 */
#include "voxlane_paste/error.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using voxlane_paste::error::PasteError;

struct TextCase {
    PasteError error;
    const char* text;
};

// GoogleTest finds this by the argument's type and prints the text instead of raw bytes when a
// case fails.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.text; }

class PasteErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(PasteErrorText, DisplayText) {
    EXPECT_EQ(to_string(GetParam().error), GetParam().text);
    EXPECT_EQ(fmt::format("{}", GetParam().error), GetParam().text);
}

// Test names, in the order of the cases.
constexpr const char* kErrorNames[] = {
    "NoAccessibility", "Clipboard", "Keystroke", "Unsupported"};
INSTANTIATE_TEST_SUITE_P(
    Paste, PasteErrorText,
    ::testing::Values(
        TextCase{PasteError::no_accessibility(),
                 "voxlane-paste: no Accessibility permission, the paste keystroke would be dropped"},
        TextCase{PasteError::clipboard("the pasteboard refused the items"),
                 "voxlane-paste: clipboard: the pasteboard refused the items"},
        TextCase{PasteError::keystroke("no key code for the key v"), "voxlane-paste: keystroke: no key code for the key v"},
        TextCase{PasteError::unsupported(), "voxlane-paste: pasting is not supported on this platform yet"}),
    [](const auto& info) {
        // A case without a name in kErrorNames is named by its index, so a fifth one added alone
        // would be "4", not a read past the array.
        return info.index < std::size(kErrorNames) ? std::string(kErrorNames[info.index]) : std::to_string(info.index);
    });

}  // namespace
