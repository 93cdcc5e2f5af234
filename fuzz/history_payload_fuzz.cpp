// What a history row or the file's key-derivation header may hold after
// damage: every reader either returns a value or an error.

#include "voxlane_history/codec.hpp"
#include "voxlane_history/kdf.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace codec = voxlane_history::codec;
    namespace kdf = voxlane_history::kdf;
    const std::span<const std::uint8_t> bytes(data, size);

    // An item payload that reads must write again, and what is written must
    // read back with its text (the real-time factor may lose what a float
    // cannot hold).
    if (const auto payload = codec::read_payload(bytes)) {
        const auto written = codec::write_payload(*payload);
        if (!written) std::abort();
        const auto again = codec::read_payload(std::span<const std::uint8_t>(written->data(), written->size()));
        if (!again || again->text != payload->text || again->target_app != payload->target_app ||
            again->language != payload->language || again->model != payload->model) {
            std::abort();
        }
    }
    (void)codec::read_revision_payload(bytes);

    // Only parameters are read here: deriving with them is what the bounds
    // on the header protect.
    if (const auto params = kdf::from_text(std::string_view(reinterpret_cast<const char*>(data), size))) {
        if (!kdf::to_text(*params)) std::abort();
    }
    return 0;
}
