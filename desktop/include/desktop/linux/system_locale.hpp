#pragma once

#include <optional>
#include <string>

namespace desktop {

// The user's preferred locale ("de_DE.UTF-8", ...): the first of GLib's
// language names that is not "C" or "POSIX"; none when only those are set.
std::optional<std::string> system_locale();

}  // namespace desktop
