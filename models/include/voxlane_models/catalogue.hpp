#pragma once

// The fixed catalogue of speech models offered for download, and the
// voice-activity model the transcriber loads beside any of them.

#include <array>
#include <cstdint>
#include <string_view>

namespace voxlane_models::catalogue {

struct Model {
    std::string_view name;    // the key settings, commands and the front end use
    std::string_view file;    // file name in the models directory and on the model host
    std::string_view repo;    // repository path on the model host: owner "/" repository
    std::string_view sha256;  // digest of the whole file, 64 lower-case hex characters
    std::uint64_t size;       // exact file length in bytes
    std::uint64_t ram;        // bytes of memory the loaded model needs

    // The speech model with exactly this name (bytes and letter case); never
    // the voice-activity model.
    static const Model* find(std::string_view name);
};

inline constexpr std::string_view SPEECH_REPO = "ggerganov/whisper.cpp";

// The order of every model list.
inline constexpr std::array<Model, 17> CATALOGUE{{
    {"tiny", "ggml-tiny.bin", SPEECH_REPO,
     "be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21", 77691713, 273000000},
    {"tiny-q5_1", "ggml-tiny-q5_1.bin", SPEECH_REPO,
     "818710568da3ca15689e31a743197b520007872ff9576237bda97bd1b469c3d7", 32152673, 227000000},
    {"tiny-q8_0", "ggml-tiny-q8_0.bin", SPEECH_REPO,
     "c2085835d3f50733e2ff6e4b41ae8a2b8d8110461e18821b09a15c40c42d1cca", 43537433, 239000000},
    {"base", "ggml-base.bin", SPEECH_REPO,
     "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe", 147951465, 388000000},
    {"base-q5_1", "ggml-base-q5_1.bin", SPEECH_REPO,
     "422f1ae452ade6f30a004d7e5c6a43195e4433bc370bf23fac9cc591f01a8898", 59707625, 300000000},
    {"base-q8_0", "ggml-base-q8_0.bin", SPEECH_REPO,
     "c577b9a86e7e048a0b7eada054f4dd79a56bbfa911fbdacf900ac5b567cbb7d9", 81768585, 322000000},
    {"small", "ggml-small.bin", SPEECH_REPO,
     "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b", 487601967, 852000000},
    {"small-q5_1", "ggml-small-q5_1.bin", SPEECH_REPO,
     "ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb", 190085487, 554000000},
    {"small-q8_0", "ggml-small-q8_0.bin", SPEECH_REPO,
     "49c8fb02b65e6049d5fa6c04f81f53b867b5ec9540406812c643f177317f779f", 264464607, 629000000},
    {"medium", "ggml-medium.bin", SPEECH_REPO,
     "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208", 1533763059, 2100000000},
    {"medium-q5_0", "ggml-medium-q5_0.bin", SPEECH_REPO,
     "19fea4b380c3a618ec4723c3eef2eb785ffba0d0538cf43f8f235e7b3b34220f", 539212467, 1105000000},
    {"medium-q8_0", "ggml-medium-q8_0.bin", SPEECH_REPO,
     "42a1ffcbe4167d224232443396968db4d02d4e8e87e213d3ee2e03095dea6502", 823369779, 1390000000},
    {"large-v3", "ggml-large-v3.bin", SPEECH_REPO,
     "64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2", 3095033483, 3900000000},
    {"large-v3-q5_0", "ggml-large-v3-q5_0.bin", SPEECH_REPO,
     "d75795ecff3f83b5faa89d1900604ad8c780abd5739fae406de19f23ecd98ad1", 1081140203, 1886000000},
    {"large-v3-turbo", "ggml-large-v3-turbo.bin", SPEECH_REPO,
     "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69", 1624555275, 2025000000},
    {"large-v3-turbo-q5_0", "ggml-large-v3-turbo-q5_0.bin", SPEECH_REPO,
     "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2", 574041195, 974000000},
    {"large-v3-turbo-q8_0", "ggml-large-v3-turbo-q8_0.bin", SPEECH_REPO,
     "317eb69c11673c9de1e1f0d459b253999804ec71ac4c23c17ecf5fbe24e259a1", 874188075, 1274000000},
}};

// Fetched whenever it is missing; never listed and never found by name.
inline constexpr Model VAD_MODEL{"silero-v6.2.0", "ggml-silero-v6.2.0.bin", "ggml-org/whisper-vad",
                                 "2aa269b785eeb53a82983a20501ddf7c1d9c48e33ab63a41391ac6c9f7fb6987", 885098,
                                 5000000};

}  // namespace voxlane_models::catalogue
