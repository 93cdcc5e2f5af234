#pragma once

#include <string>
#include <string_view>

namespace voxlane_paste::x11 {

// X11 text properties such as WM_CLASS are ISO 8859-1 (Latin-1); the rest of
// the program speaks UTF-8. Every byte is a code point of its own, so the
// conversion cannot fail.
std::string latin1_to_utf8(std::string_view text);

}  // namespace voxlane_paste::x11
