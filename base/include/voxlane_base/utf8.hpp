#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace voxlane_base::utf8 {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid(std::string_view bytes);

// Unicode code points in well-formed UTF-8 text.
std::size_t code_points(std::string_view text);

inline constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed sequence that starts `bytes` (1 to 4), or 0
// when it is ill-formed; then `skip` is the length of its maximal subpart
// (1 to 3), the bytes that one U+FFFD stands for.
std::size_t sequence_at(std::string_view bytes, std::size_t& skip);

// Calls `emit` with pieces of the text in order: well-formed runs as they
// are, U+FFFD for each maximal ill-formed subpart. Writes nothing itself, so
// callers choose where the text goes (a wiped buffer, for example).
template <typename Emit>
void for_each_repaired(std::string_view bytes, Emit&& emit) {
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t skip = 0;
        const std::size_t length = sequence_at(bytes.substr(i), skip);
        if (length > 0) {
            i += length;
            continue;
        }
        if (i > run) emit(bytes.substr(run, i - run));
        emit(replacement);
        i += skip;
        run = i;
    }
    if (bytes.size() > run) emit(bytes.substr(run));
}

// The text with each ill-formed sequence replaced by U+FFFD.
std::string repaired(std::string_view bytes);

}  // namespace voxlane_base::utf8
