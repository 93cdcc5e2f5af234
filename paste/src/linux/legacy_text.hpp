#pragma once

// Text for clients older than UTF8_STRING. STRING is Latin-1, with a question
// mark for each character Latin-1 lacks; TEXT lets the owner choose, so it is
// STRING where that holds the whole text and compound text otherwise.

#include "linux/wiped_bytes.hpp"

#include <optional>
#include <string>
#include <string_view>

using Display = struct _XDisplay;

namespace voxlane_paste::x11 {

enum class LegacyTarget { String, Text };

struct LegacyText {
    std::string type;  // STRING or COMPOUND_TEXT
    WipedBytes data;
};

// nullopt when Xlib cannot encode the text.
std::optional<LegacyText> legacy_text(Display* display, std::string_view utf8, LegacyTarget target);

}  // namespace voxlane_paste::x11
