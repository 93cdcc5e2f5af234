/*
 * Rewrites control characters as visible escapes, so that logged text can neither break its line
 * nor send commands to a terminal. Text that cannot contain any is returned after one quick scan;
 * the rest is rebuilt byte by byte. Backslashes are left alone, so the result is meant for reading
 * and cannot be turned back exactly.
 */
#include "desktop/log_escape.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace desktop::log {

namespace {

bool is_c0(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The length of an escaped character's UTF-8 form starting at `at`: C1
// controls (U+0080..U+009F) and U+2028/U+2029; 0 for anything else.
std::size_t escaped_sequence(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The length tests come before the later bytes are read, so a sequence cut off at the end of
    // the text counts as ordinary bytes.
    if (byte(at) == 0xc2 && at + 1 < text.size() && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9f) return 2;
    if (byte(at) == 0xe2 && at + 2 < text.size() && byte(at + 1) == 0x80 && (byte(at + 2) == 0xa8 || byte(at + 2) == 0xa9)) {
        return 3;
    }
    return 0;
}

}  // namespace

std::string escape_controls(std::string_view text) {
    // 0xc2 and 0xe2 only might start an escaped character. "£" (c2 a3) therefore takes the slow
    // path, yet comes out unchanged.
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return is_c0(byte) || byte == 0xc2 || byte == 0xe2;
    });
    if (plain) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (is_c0(c)) {
            out += fmt::format("\\x{:02x}", c);
        } else if (const std::size_t length = escaped_sequence(text, i); length == 2) {
            // U+0080..U+009F: the second byte is the code point.
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
            i += 1;
        } else if (length == 3) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace desktop::log
