#pragma once

// The history's transcriber: a private transcriber thread of the speech
// library per re-transcription.

#include <voxlane_history/speech.hpp>

namespace voxlane::history {

class SttSpeechEngine final : public voxlane_history::speech::SpeechEngine {
public:
    tl::expected<std::shared_ptr<voxlane_history::speech::SpeechJob>, voxlane_history::speech::SpeechError> start(
        const std::filesystem::path& model_path, const std::optional<std::filesystem::path>& vad,
        const voxlane_history::speech::SpeechOptions& options, std::vector<float> samples) override;
};

}  // namespace voxlane::history
