#pragma once

// What another client of the compositor ($WAYLAND_DISPLAY) reads from the
// clipboard (or the primary selection); none when it cannot.

#include <glib.h>

#include <optional>
#include <string>

namespace voxlane::testing {

inline std::optional<std::string> clipboard_text(bool primary = false) {
    gchar* out = nullptr;
    gint status = 0;
    gchar* argv[] = {const_cast<gchar*>("wl-paste"), const_cast<gchar*>("--no-newline"),
                     primary ? const_cast<gchar*>("--primary") : nullptr, nullptr};
    if (!g_spawn_sync(nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, &out, nullptr, &status, nullptr)) {
        return std::nullopt;
    }
    std::optional<std::string> text;
    if (g_spawn_check_wait_status(status, nullptr)) text = std::string(out);
    g_free(out);
    return text;
}

inline std::optional<std::string> primary_text() { return clipboard_text(true); }

}  // namespace voxlane::testing
