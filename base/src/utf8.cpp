#include "voxlane_base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace voxlane_base::utf8 {

std::size_t sequence_at(std::string_view bytes, std::size_t& skip) {
    skip = 1;
    if (bytes.empty()) return 0;
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // The range of the second byte excludes overlong forms, surrogates and
    // code points beyond U+10FFFF; later bytes are plain continuations.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (k >= bytes.size()) {
            skip = k;
            return 0;
        }
        const auto next = static_cast<std::uint8_t>(bytes[k]);
        const bool fits = k == 1 ? (next >= low && next <= high) : (next & 0xC0) == 0x80;
        if (!fits) {
            skip = k;
            return 0;
        }
    }
    return length;
}

bool is_valid(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // ASCII runs eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + i, 8);
            if ((word & 0x8080808080808080ull) != 0) break;
            i += 8;
        }
        if (i >= bytes.size()) break;
        if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t skip = 0;
        const std::size_t length = sequence_at(bytes.substr(i), skip);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string repaired(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for_each_repaired(bytes, [&](std::string_view piece) { out += piece; });
    return out;
}

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace voxlane_base::utf8
