// Redirects of a model download: the Location a server sends, resolved
// against the current address, then checked by the source policy.

#include "voxlane_models/source.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace source = voxlane_models::source;
    static const source::Source policy = source::Source::hugging_face();

    // The current address up to the first newline, the Location after it;
    // without a newline the input is a Location from the public host.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto split = text.find('\n');
    const std::string_view current =
        split == std::string_view::npos ? std::string_view("https://huggingface.co/a/b/resolve/main/m.bin") : text.substr(0, split);
    const std::string_view location = split == std::string_view::npos ? text : text.substr(split + 1);

    (void)policy.allows(current);
    (void)source::host_of(location);
    if (const auto next = source::resolve(current, location)) {
        (void)policy.allows(*next);
        (void)source::host_of(*next);
    }
    return 0;
}
