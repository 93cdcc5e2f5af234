// Device identities come back from the settings file as text.

#include "voxlane_audio/device.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using voxlane_audio::device::DeviceId;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto id = DeviceId::from_str(text);
    if (!id) return 0;
    // An identity's text reads back as the same identity.
    const auto again = DeviceId::from_str(id->text());
    if (!again || again->text() != id->text()) std::abort();
    return 0;
}
