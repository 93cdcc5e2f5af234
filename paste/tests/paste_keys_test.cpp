#include "linux/paste_keys.hpp"

#include <gtest/gtest.h>

namespace {

using voxlane_paste::x11::PasteKeys;
using voxlane_paste::x11::paste_keys_for;

TEST(PasteKeys, TerminalsPasteWithTheirOwnKeys) {
    struct Case {
        const char* instance;
        const char* class_name;
        PasteKeys keys;
    };
    const Case cases[] = {
        {"firefox-esr", "firefox-esr", PasteKeys::ControlV},
        {"gedit", "Gedit", PasteKeys::ControlV},
        {"", "", PasteKeys::ControlV},
        // A name that merely contains a terminal's is no terminal.
        {"xtermcontrol", "Xtermcontrol", PasteKeys::ControlV},
        {"gnome-terminal-server", "Gnome-terminal", PasteKeys::ControlShiftV},
        {"konsole", "konsole", PasteKeys::ControlShiftV},
        {"xfce4-terminal", "Xfce4-terminal", PasteKeys::ControlShiftV},
        {"kitty", "kitty", PasteKeys::ControlShiftV},
        {"Alacritty", "Alacritty", PasteKeys::ControlShiftV},
        {"sakura", "Sakura", PasteKeys::ControlShiftV},
        {"st-256color", "st-256color", PasteKeys::ControlShiftV},
        {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", PasteKeys::ControlShiftV},
        {"Zutty", "Zutty", PasteKeys::ControlShiftV},
        // Either name is enough, in any case.
        {"my-dropdown", "TILIX", PasteKeys::ControlShiftV},
        {"Terminator", "some-wrapper", PasteKeys::ControlShiftV},
        // xterm and rxvt paste PRIMARY with Shift+Insert; Ctrl+Shift+V is no
        // paste there (rxvt starts its character-code input with Ctrl+Shift).
        {"xterm", "XTerm", PasteKeys::ShiftInsert},
        {"uxterm", "UXTerm", PasteKeys::ShiftInsert},
        {"work", "XTerm", PasteKeys::ShiftInsert},
        {"urxvt", "URxvt", PasteKeys::ShiftInsert},
        // PuTTY's terminal, like xterm.
        {"pterm", "Pterm", PasteKeys::ShiftInsert},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.instance) + " / " + c.class_name);
        EXPECT_EQ(paste_keys_for(c.instance, c.class_name), c.keys);
    }
}

}  // namespace
