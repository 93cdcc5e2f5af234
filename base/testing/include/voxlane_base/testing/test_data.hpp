#pragma once

// Files the tests share: model files from a folder beside the repository,
// speech made on the spot with espeak-ng.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace voxlane_base::testing {

// The folder with the shared model files: $VOXLANE_TESTDATA_DIR when set,
// else the folder the build was configured with.
std::filesystem::path data_dir();

// A 16 kHz mono 16-bit WAV of `text` spoken by espeak-ng in `voice` ("en",
// "de"), made once per process and text in a temporary folder that goes when
// the process ends. The error says what is missing, for a skip message.
tl::expected<std::filesystem::path, std::string> speech_wav(std::string_view voice, std::string_view text);

}  // namespace voxlane_base::testing
