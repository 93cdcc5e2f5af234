/*
 * Loads the whole file into memory, then walks the chunk list until it meets the data chunk and
 * scales its 16-bit samples to floats.
 */
#include "voxlane_base/testing/wav_file.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace voxlane_base::testing {

std::optional<Wav> read_wav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return std::nullopt;
    Wav wav;
    std::memcpy(&wav.rate, bytes.data() + 24, 4);
    // Chunks after the RIFF header, each padded to an even size.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            // The declared size is capped at the bytes present, so a cut-off file yields what it
            // has; halving drops an odd last byte.
            wav.samples.resize(std::min<std::size_t>(size, bytes.size() - at - 8) / 2);
            for (std::size_t i = 0; i < wav.samples.size(); ++i) {
                std::int16_t v = 0;
                std::memcpy(&v, bytes.data() + at + 8 + 2 * i, 2);
                wav.samples[i] = static_cast<float>(v) / 32768.0f;
            }
            return wav;
        }
        // Example: a 5-byte chunk at 12 moves on by 8 + 5 + 1 to 26.
        at += 8 + std::size_t{size} + (size & 1);
    }
    return std::nullopt;
}

}  // namespace voxlane_base::testing
