/*
 * Checks how shortcut text is parsed into modifiers and a key, compared, made readable and quoted
 * in errors. The tests walk tables of input and expected result, so a new rule is usually a new
 * row. Text that parses is compared by meaning and shown in a uniform form, while text that does
 * not is compared and shown exactly as written. Parsing keeps the key's spelling; ignoring its
 * case is left to the comparison.
 */
#include "shortcut/combo.hpp"

#include <gtest/gtest.h>

namespace {

using voxlane::shortcut::combo::Combo;
using voxlane::shortcut::combo::Modifier;
namespace combo = voxlane::shortcut::combo;
namespace herr = voxlane::shortcut::error;

// One row of the table. An empty error marks accepted text, and only then are modifiers and key
// compared.
struct ParseCase {
    std::string text;
    std::vector<Modifier> modifiers;  // when accepted
    std::string key;
    std::string error;  // display text when refused
};

TEST(Combo, ParseTable) {
    // Function keys 1 to 24 may stand alone: f024 counts as 24, while F0, F25 and F256 are treated
    // like ordinary keys and need a modifier. Shift alone is not enough for those. Super and meta
    // are both the Command modifier, so together they count as one given twice. Alt+K+ is reported
    // for its empty part, not for a second key.
    const std::vector<ParseCase> cases = {
        {"Alt+Space", {Modifier::Option}, "Space", ""},
        {" ALT + space ", {Modifier::Option}, "space", ""},
        {"cmd+Option+K", {Modifier::Command, Modifier::Option}, "K", ""},
        {"CmdOrControl+Shift+p", {Modifier::Command, Modifier::Shift}, "p", ""},
        {"super+meta+x", {}, "", "super+meta+x is no shortcut: a modifier twice"},
        {"F5", {}, "F5", ""},
        {"Shift+F12", {Modifier::Shift}, "F12", ""},
        {"f024", {}, "f024", ""},
        {"\u00a0Ctrl\u3000+K", {Modifier::Control}, "K", ""},
        {"Space", {}, "", "Space needs a modifier such as Ctrl, Alt or Super"},
        {"Shift+A", {}, "", "Shift+A needs a modifier such as Ctrl, Alt or Super"},
        {"F25", {}, "", "F25 needs a modifier such as Ctrl, Alt or Super"},
        {"F0", {}, "", "F0 needs a modifier such as Ctrl, Alt or Super"},
        {"F256", {}, "", "F256 needs a modifier such as Ctrl, Alt or Super"},
        {"shift + f", {}, "", "shift + f needs a modifier such as Ctrl, Alt or Super"},
        {"Alt+Alt+K", {}, "", "Alt+Alt+K is no shortcut: a modifier twice"},
        {"Alt+Cmd", {}, "", "Alt+Cmd is no shortcut: no key besides the modifiers"},
        {"Alt+K+L", {}, "", "Alt+K+L is no shortcut: one key only, after the modifiers"},
        {"Alt+K+", {}, "", "Alt+K+ is no shortcut: an empty part"},
        {"Alt++K", {}, "", "Alt++K is no shortcut: an empty part"},
        {"+K", {}, "", "+K is no shortcut: an empty part"},
        {"", {}, "", " is no shortcut: an empty part"},
        {" Alt + ", {}, "", " Alt +  is no shortcut: an empty part"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = Combo::parse(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed.has_value()) << herr::to_string(parsed.error());
            EXPECT_EQ(parsed->modifiers, c.modifiers);
            EXPECT_EQ(parsed->key, c.key);
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(herr::to_string(parsed.error()), c.error);
            // The error carries the text as typed, blanks included, so it can be matched with its
            // input.
            EXPECT_EQ(parsed.error().shortcut(), c.text);
        }
    }
}

TEST(Combo, SameAndReadable) {
    struct Case {
        std::string a, b;
        bool same;
    };
    // Alt+K+L does not parse, so it equals only the identical text, and alt+k+l differs from it.
    // Cmd+Alt+K parses, so the order of modifiers and the key's case do not count.
    const std::vector<Case> cases = {
        {"Alt+Space", "ALT + space", true},
        {"Cmd+Alt+K", "Option+Command+k", true},
        {"Alt+K", "Alt+Shift+K", false},
        {"Alt+K", "Ctrl+K", false},
        {"Alt+K+L", "Alt+K+L", true},
        {"Alt+K+L", "alt+k+l", false},
        {"Alt+K", "Alt+K+L", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(combo::same(c.a, c.b), c.same) << c.a << " / " << c.b;
        // Swapping the sides must not change the answer, also when only one of them parses.
        EXPECT_EQ(combo::same(c.b, c.a), c.same) << c.b << " / " << c.a;
    }

    // Modifiers get their display names, with cmd shown as Super, but the key keeps its case:
    // space stays lower case.
    const std::vector<std::pair<std::string, std::string>> readable = {
        {"alt+cmd+space", "Alt+Super+space"},
        {"Ctrl + K", "Ctrl+K"},
        {"F5", "F5"},
        {"Alt+K+L", "Alt+K+L"},
        {"Space", "Space"},
    };
    for (const auto& [text, want] : readable) EXPECT_EQ(combo::readable(text), want) << text;
}

TEST(ShortcutError, TextsUseTheReadableFormExceptInvalid) {
    // Invalid quotes its text untouched because there is no readable form: alt+ stays alt+,
    // whereas alt+k becomes Alt+k.
    const std::vector<std::pair<herr::ShortcutError, std::string>> cases = {
        {{herr::Same{"alt+k"}}, "Alt+k is already voxlane's other shortcut"},
        {{herr::InUse{"ctrl+cmd+x"}}, "Ctrl+Super+x is in use"},
        {{herr::Refused{"alt + f", "grab failed"}}, "Alt+f was refused: grab failed"},
        {{herr::Invalid{"alt+", "an empty part"}}, "alt+ is no shortcut: an empty part"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(fmt::format("{}", error), text);
    // The two spellings differ in their first letter, so one cannot stand in for the other.
    EXPECT_EQ(herr::json_text(herr::Role::PasteLast), "pasteLast");
    EXPECT_EQ(herr::log_text(herr::Role::PasteLast), "PasteLast");
}

}  // namespace
