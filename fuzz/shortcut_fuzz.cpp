// Shortcut texts come from the settings file and the settings page.

#include "shortcut/combo.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace combo = voxlane::shortcut::combo;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)combo::Combo::parse(text);
    (void)combo::readable(text);
    // Two texts at once: the input split at its first newline.
    const auto split = text.find('\n');
    if (split != std::string_view::npos) (void)combo::same(text.substr(0, split), text.substr(split + 1));
    return 0;
}
