#pragma once

// The menu-bar menu as plain data: its two text tables, the actions and
// their item ids, the state line and the shortcut's key labels.

#include "locale/locale.hpp"
#include "tray_state/tray_state.hpp"

#include <voxlane_core/config.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace voxlane::tray_state {

// The 29 texts of one interface language, by key.
using Texts = std::map<std::string, std::string, std::less<>>;
const Texts& texts(locale::Lang lang);
// The text under `key`; an empty text for a key the table lacks.
std::string text(const Texts& table, std::string_view key);

namespace action {
struct Open {
    bool operator==(const Open&) const = default;
};
struct Settings {
    bool operator==(const Settings&) const = default;
};
struct Changelog {
    bool operator==(const Changelog&) const = default;
};
struct Cancel {
    bool operator==(const Cancel&) const = default;
};
struct Language {
    voxlane_core::config::Language language;
    bool operator==(const Language&) const = default;
};
struct Quit {
    bool operator==(const Quit&) const = default;
};
}  // namespace action

using MenuAction = std::variant<action::Open, action::Settings, action::Changelog, action::Cancel, action::Language,
                                action::Quit>;

std::string id_of(const MenuAction& action);
std::optional<MenuAction> action_from_id(std::string_view id);
// "Open", "Language(De)", ...
std::string log_text(const MenuAction& action);

struct Entry;
namespace entry {
struct Label {
    std::string text;
};
struct Item {
    MenuAction action;
    std::string text;
};
struct Check {
    MenuAction action;
    std::string text;
    bool checked = false;
};
struct Submenu {
    std::string text;
    std::vector<Entry> entries;
};
struct Separator {};
}  // namespace entry

struct Entry {
    std::variant<entry::Label, entry::Item, entry::Check, entry::Submenu, entry::Separator> value;
};

// What the keyboard layout prints on the key of a key name.
using KeyLabel = std::function<std::string(std::string_view key_name)>;

// The shortcut text as key labels: modifier words become the names on the
// keys, the key its label (its name when no label is given).
std::vector<std::string> hotkey_keys(std::string_view shortcut, const KeyLabel& label = {});
// The state in words.
std::string line(const TrayState& state, const Texts& table);

struct MenuInputs {
    std::string hotkey;
    voxlane_core::config::Language language = voxlane_core::config::Language::Auto;
    std::string model_name;
    std::string version;
    TrayState state;
    KeyLabel key_label;
};

std::vector<Entry> menu(const Texts& table, const MenuInputs& inputs);

}  // namespace voxlane::tray_state
