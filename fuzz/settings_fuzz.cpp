// The settings file as the program reads it at start: any text either loads
// or is refused with an error, and a loaded record saves to a text that loads
// back to the same record.

#include "voxlane_base/json.hpp"
#include "voxlane_core/config.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using voxlane_core::config::Config;
    namespace json = voxlane_base::json;

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = json::parse(text, json::DuplicateKeys::KeepLast);
    if (!value) return 0;
    const auto config = Config::deserialize(*value);
    if (!config || !config->validate()) return 0;

    const auto saved = config->to_pretty_text();
    if (!saved) std::abort();
    const auto reread = json::parse(*saved, json::DuplicateKeys::Reject);
    if (!reread) std::abort();
    const auto again = Config::deserialize(*reread);
    if (!again || !(*again == *config)) std::abort();
    return 0;
}
