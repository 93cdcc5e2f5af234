/*
 * Tells whether the program runs under Wayland, X11 or neither, from three environment variables.
 * session_environment copies them out of the process environment; detect_session works on that
 * copy alone, so the same input gives the same answer, and it returns the kind with a note of what
 * decided it.
 */
#include "desktop/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace desktop {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// An empty variable counts as unset: WAYLAND_DISPLAY="" does not make a Wayland session.
bool is_set(const std::optional<std::string>& value) { return value && !value->empty(); }

std::string lower(std::string text) {
    // std::tolower is undefined for negative values, so each char goes in as unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

Session detect_session(const SessionEnvironment& environment) {
    const std::string type = is_set(environment.session_type) ? lower(*environment.session_type) : std::string();
    // A named type wins over the display variables: "X11" gives X11 even with WAYLAND_DISPLAY set.
    if (type == "wayland") return {SessionKind::Wayland, "XDG_SESSION_TYPE=wayland"};
    if (type == "x11") return {SessionKind::X11, "XDG_SESSION_TYPE=x11"};
    // Compositors started from a console leave the type at "tty" or unset;
    // WAYLAND_DISPLAY is then the sign, whatever DISPLAY says.
    const std::string type_note = type.empty() ? "no XDG_SESSION_TYPE" : fmt::format("XDG_SESSION_TYPE={}", type);
    if (is_set(environment.wayland_display)) {
        return {SessionKind::Wayland, fmt::format("{}, WAYLAND_DISPLAY set", type_note)};
    }
    if (is_set(environment.display)) return {SessionKind::X11, fmt::format("{}, DISPLAY set", type_note)};
    return {SessionKind::None, fmt::format("{}, neither WAYLAND_DISPLAY nor DISPLAY set", type_note)};
}

SessionEnvironment session_environment() {
    return {variable("XDG_SESSION_TYPE"), variable("WAYLAND_DISPLAY"), variable("DISPLAY")};
}

std::string_view session_name(SessionKind kind) {
    switch (kind) {
        case SessionKind::X11: return "x11";
        case SessionKind::Wayland: return "wayland";
        case SessionKind::None: return "none";
    }
    // Reached only by a value outside the enumerators.
    return "none";
}

}  // namespace desktop
