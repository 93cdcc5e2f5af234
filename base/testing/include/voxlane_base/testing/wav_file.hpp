#pragma once

// Reads the speech files the tests and benchmarks play or transcribe.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace voxlane_base::testing {

struct Wav {
    std::vector<float> samples;  // in [-1, 1)
    std::uint32_t rate = 0;
};

// The samples of a 16-bit mono PCM WAV file; none when the file is not one.
std::optional<Wav> read_wav(const std::filesystem::path& path);

}  // namespace voxlane_base::testing
