#pragma once

#include <string>
#include <string_view>

namespace desktop::log {

// The text with every control character written out ("\n", "\t", "\x1b",
// "\u0085"), and the Unicode line and paragraph separators with them, so
// that a record is always one line of the log whatever outside text it
// quotes (a window class, a clipboard type). Everything else is kept as it
// is.
std::string escape_controls(std::string_view text);

}  // namespace desktop::log
