#include "desktop/linux/system_locale.hpp"

#include <glib.h>

#include <string_view>

namespace desktop {

std::optional<std::string> system_locale() {
    // Ordered by preference; "C" and "POSIX" say nothing about the person.
    for (const gchar* const* name = g_get_language_names(); name != nullptr && *name != nullptr; ++name) {
        const std::string_view text(*name);
        if (text != "C" && text != "POSIX") return std::string(text);
    }
    return std::nullopt;
}

}  // namespace desktop
