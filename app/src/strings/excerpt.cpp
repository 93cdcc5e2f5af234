#include "strings/excerpt.hpp"

#include "voxlane_base/utf8.hpp"

namespace voxlane::strings {

std::string excerpt(std::string_view text) {
    if (!voxlane_base::utf8::is_valid(text)) return std::string(text.substr(0, kExcerptChars));
    std::size_t at = 0;
    for (std::size_t n = 0; n < kExcerptChars && at < text.size(); ++n) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return std::string(text.substr(0, at));
}

}  // namespace voxlane::strings
