// The kept audio of a history item, read back from a possibly damaged row.

#include "voxlane_history/audio.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace audio = voxlane_history::audio;
    const auto samples = audio::decode(std::span<const std::uint8_t>(data, size));
    if (!samples) return 0;
    // Every sample comes from two bytes after the header.
    if (size < audio::wav_header_size || samples->size() > (size - audio::wav_header_size) / 2) std::abort();
    if (!audio::encode(*samples)) std::abort();
    return 0;
}
