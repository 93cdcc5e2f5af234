// Combination texts as the Qt key codes KDE's shortcut service takes.
#include "desktop/linux/kglobalaccel_shortcuts.hpp"
#include "desktop/linux/x11_key_names.hpp"

#include <fmt/format.h>
#include <X11/X.h>

#include <array>
#include <string_view>

namespace desktop {

namespace {

// Qt's modifier bits (Qt::KeyboardModifier) and its key codes (Qt::Key).
constexpr int kShift = 0x02000000;
constexpr int kControl = 0x04000000;
constexpr int kAlt = 0x08000000;
constexpr int kMeta = 0x10000000;
constexpr int kKeypad = 0x20000000;
constexpr int kModifiers = kShift | kControl | kAlt | kMeta | kKeypad;
constexpr int kF1 = 0x01000030;

struct Key {
    unsigned int evdev;  // the key's place, as the combination names it
    int qt;
    std::string_view text;  // as Qt writes it in a key sequence
};

// The keys a combination may name, by their Linux input code: letters and
// digits by their place on a US keyboard, which on a US layout print what
// Qt names them by. The function keys are counted below.
constexpr std::array<Key, 84> kKeys{{
    {30, 'A', "A"}, {48, 'B', "B"}, {46, 'C', "C"}, {32, 'D', "D"}, {18, 'E', "E"}, {33, 'F', "F"},
    {34, 'G', "G"}, {35, 'H', "H"}, {23, 'I', "I"}, {36, 'J', "J"}, {37, 'K', "K"}, {38, 'L', "L"},
    {50, 'M', "M"}, {49, 'N', "N"}, {24, 'O', "O"}, {25, 'P', "P"}, {16, 'Q', "Q"}, {19, 'R', "R"},
    {31, 'S', "S"}, {20, 'T', "T"}, {22, 'U', "U"}, {47, 'V', "V"}, {17, 'W', "W"}, {45, 'X', "X"},
    {21, 'Y', "Y"}, {44, 'Z', "Z"},
    {11, '0', "0"}, {2, '1', "1"}, {3, '2', "2"}, {4, '3', "3"}, {5, '4', "4"}, {6, '5', "5"},
    {7, '6', "6"}, {8, '7', "7"}, {9, '8', "8"}, {10, '9', "9"},
    {41, '`', "`"}, {43, '\\', "\\"}, {26, '[', "["}, {27, ']', "]"}, {51, ',', ","}, {13, '=', "="},
    {12, '-', "-"}, {52, '.', "."}, {40, '\'', "'"}, {39, ';', ";"}, {53, '/', "/"},
    {57, 0x20, "Space"},
    {1, 0x01000000, "Esc"},
    {15, 0x01000001, "Tab"},
    {14, 0x01000003, "Backspace"},
    {28, 0x01000004, "Return"},
    {110, 0x01000006, "Ins"},
    {111, 0x01000007, "Del"},
    {119, 0x01000008, "Pause"},
    {99, 0x01000009, "Print"},
    {102, 0x01000010, "Home"},
    {107, 0x01000011, "End"},
    {105, 0x01000012, "Left"},
    {103, 0x01000013, "Up"},
    {106, 0x01000014, "Right"},
    {108, 0x01000015, "Down"},
    {104, 0x01000016, "PgUp"},
    {109, 0x01000017, "PgDown"},
    {58, 0x01000024, "CapsLock"},
    {69, 0x01000025, "NumLock"},
    {70, 0x01000026, "ScrollLock"},
    // The keypad: Qt's key of the same symbol with the keypad bit.
    {82, kKeypad | '0', "Num+0"}, {79, kKeypad | '1', "Num+1"}, {80, kKeypad | '2', "Num+2"},
    {81, kKeypad | '3', "Num+3"}, {75, kKeypad | '4', "Num+4"}, {76, kKeypad | '5', "Num+5"},
    {77, kKeypad | '6', "Num+6"}, {71, kKeypad | '7', "Num+7"}, {72, kKeypad | '8', "Num+8"},
    {73, kKeypad | '9', "Num+9"},
    {78, kKeypad | '+', "Num++"},
    {83, kKeypad | '.', "Num+."},
    {98, kKeypad | '/', "Num+/"},
    {96, kKeypad | 0x01000005, "Num+Enter"},
    {117, kKeypad | '=', "Num+="},
    {55, kKeypad | '*', "Num+*"},
    {74, kKeypad | '-', "Num+-"},
}};

// F1 to F10, F11 and F12, F13 to F24 by input code, as the key names read.
int function_number(unsigned int evdev) {
    if (evdev >= 59 && evdev <= 68) return static_cast<int>(evdev) - 58;
    if (evdev == 87 || evdev == 88) return static_cast<int>(evdev) - 76;
    if (evdev >= 183 && evdev <= 194) return static_cast<int>(evdev) - 170;
    return 0;
}

}  // namespace

tl::expected<int, Error> qt_key_code(const std::string& combination) {
    auto parsed = x11::parse_key_combination(combination);
    if (!parsed) return tl::unexpected(parsed.error());
    int code = 0;
    if (const int f = function_number(parsed->key); f != 0) {
        code = kF1 + f - 1;
    } else {
        for (const Key& key : kKeys) {
            if (key.evdev == parsed->key) code = key.qt;
        }
    }
    if (code == 0) return tl::unexpected(Error{fmt::format("{} has no key the desktop knows", combination)});
    if ((parsed->modifiers & ShiftMask) != 0) code |= kShift;
    if ((parsed->modifiers & ControlMask) != 0) code |= kControl;
    if ((parsed->modifiers & Mod1Mask) != 0) code |= kAlt;
    if ((parsed->modifiers & Mod4Mask) != 0) code |= kMeta;
    return code;
}

std::optional<std::string> qt_key_text(int code) {
    const int key = code & ~(kModifiers & ~kKeypad);
    std::string name;
    if (key >= kF1 && key < kF1 + 24) {
        name = fmt::format("F{}", key - kF1 + 1);
    } else {
        for (const Key& known : kKeys) {
            if (known.qt == key) name = known.text;
        }
    }
    if (name.empty()) return std::nullopt;
    // In the order Qt writes them.
    std::string text;
    if ((code & kControl) != 0) text += "Ctrl+";
    if ((code & kAlt) != 0) text += "Alt+";
    if ((code & kShift) != 0) text += "Shift+";
    if ((code & kMeta) != 0) text += "Meta+";
    return text + name;
}

}  // namespace desktop
