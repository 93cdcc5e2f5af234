#pragma once

// The small slice of a speech engine the whisper transcriber needs. The real
// one is whisper.cpp (built when the build finds it); tests script a fake.

#include "voxlane_stt/guard.hpp"
#include "voxlane_stt/transcript.hpp"

#include <tl/expected.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace voxlane_stt::engine {

struct LoadOptions {
    std::filesystem::path model_path;
    std::optional<std::filesystem::path> vad_model_path;
    bool cpu_only = false;
    std::uint32_t n_threads = 4;      // decoding
    std::uint32_t vad_threads = 1;    // voice-activity pass
};

// Which file could not be opened, and why. Engine: the engine's own
// libraries fail, whatever the files.
struct OpenError {
    enum class File { Vad, Model, Engine };
    File file = File::Model;
    std::string description;
    std::filesystem::path engine_folder = {};  // Engine: where its libraries are
};

// Voice-activity parameters in the engine's own units.
struct VadParams {
    float threshold = 0.5f;
    std::int32_t min_speech_duration_ms = 250;
    std::int32_t min_silence_duration_ms = 100;
    std::int32_t speech_pad_ms = 30;
    float max_speech_duration_s = 0.0f;
    float samples_overlap = 0.1f;
    bool operator==(const VadParams&) const = default;
};

// A stretch of speech, in centiseconds from the start of the recording.
struct VadSegment {
    float t0 = 0.0f;
    float t1 = 0.0f;
};

enum class Strategy { Greedy, BeamSearch };

// Decode parameters; anything not listed keeps the engine's defaults.
struct DecodeParams {
    Strategy strategy = Strategy::Greedy;
    int beam_size = 5;
    float patience = -1.0f;
    int best_of = 1;
    std::optional<float> temperature_inc;  // none: the engine's default
    std::string language = "auto";
    int n_threads = 4;
    bool translate = false;
    bool no_context = true;
    bool single_segment = true;
    bool print_special = false;
    bool print_progress = false;
    bool print_realtime = false;
    bool print_timestamps = false;
    bool suppress_blank = true;
    bool suppress_nst = true;
    float no_speech_thold = 0.6f;
    std::optional<std::string> initial_prompt;
    bool operator==(const DecodeParams&) const = default;
};

struct DecodeOutput {
    std::vector<guard::Segment> segments;
    std::optional<std::string> language;  // none when the engine reports none
};

class Engine {
public:
    virtual ~Engine() = default;

    virtual bool has_vad() const = 0;
    // The backend the decoder runs on, given that the GPU was allowed or not.
    virtual transcript::Backend backend(bool cpu_only) const = 0;
    // Failure: a description of what went wrong.
    virtual tl::expected<std::vector<VadSegment>, std::string> detect_speech(std::span<const float> samples,
                                                                             const VadParams& params) = 0;
    // The engine checks `abort` while computing and stops when it is set.
    virtual tl::expected<DecodeOutput, std::string> decode(std::span<const float> samples, const DecodeParams& params,
                                                           const std::atomic<bool>& abort) = 0;
};

using Opener = std::function<tl::expected<std::unique_ptr<Engine>, OpenError>(const LoadOptions&)>;

// The engine this build carries: whisper.cpp, or one that fails every open
// with a clear description when the build has no whisper.cpp.
Opener default_opener();
bool whisper_cpp_available();

// Writes to the process environment what the engine would write when it
// first loads, from whichever thread that is; a write races every other
// thread's reading of the environment, so call this before any thread starts.
void prepare_process_environment();

}  // namespace voxlane_stt::engine
