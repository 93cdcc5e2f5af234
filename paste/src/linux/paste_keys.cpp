#include "linux/paste_keys.hpp"

#include <algorithm>
#include <cctype>
#include <span>

namespace voxlane_paste::x11 {

namespace {

// WM_CLASS names of terminal emulators that paste the CLIPBOARD with
// Ctrl+Shift+V, lower case.
constexpr std::string_view kControlShiftV[] = {
    "alacritty",
    "com.mitchellh.ghostty",
    "com.raggesilver.blackbox",
    "cool-retro-term",
    "deepin-terminal",
    "foot",
    "footclient",
    "ghostty",
    "gnome-terminal",
    "gnome-terminal-server",
    "guake",
    "io.elementary.terminal",
    "kgx",
    "kitty",
    "konsole",
    "lxterminal",
    "mate-terminal",
    "org.gnome.console",
    "org.gnome.ptyxis",
    "org.wezfurlong.wezterm",
    "qterminal",
    "roxterm",
    "sakura",
    "st",
    "st-256color",
    "terminator",
    "terminix",
    "terminology",
    "tilda",
    "tilix",
    "wezterm",
    "xfce4-terminal",
    "yakuake",
    "zutty",
};

// Terminals whose only paste key reads the PRIMARY selection.
constexpr std::string_view kShiftInsert[] = {
    "pterm", "rxvt", "rxvt-unicode", "urxvt", "uxterm", "xterm",
};

bool same_letters(std::string_view name, std::string_view lower) {
    return std::equal(name.begin(), name.end(), lower.begin(), lower.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

bool listed(std::string_view name, std::span<const std::string_view> table) {
    return std::any_of(table.begin(), table.end(), [&](std::string_view entry) { return same_letters(name, entry); });
}

bool either_listed(std::string_view instance, std::string_view class_name, std::span<const std::string_view> table) {
    return listed(instance, table) || listed(class_name, table);
}

}  // namespace

PasteKeys paste_keys_for(std::string_view instance, std::string_view class_name) {
    if (either_listed(instance, class_name, kShiftInsert)) return PasteKeys::ShiftInsert;
    if (either_listed(instance, class_name, kControlShiftV)) return PasteKeys::ControlShiftV;
    return PasteKeys::ControlV;
}

}  // namespace voxlane_paste::x11
