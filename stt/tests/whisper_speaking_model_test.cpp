// The real engine decodes a transcript: the speaking test model, made from
// the shared test models' vocabularies, says its sentence through whisper.cpp
// and the whole transcriber, voice-activity pass and guard included.

#include "voxlane_stt/whisper.hpp"
#include "voxlane_stt_testing/speaking_model.hpp"

#include "voxlane_base/testing/test_data.hpp"
#include "voxlane_base/testing/wav_file.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace voxlane_stt;
using voxlane_core::config::Language;
namespace fs = std::filesystem;

const fs::path kData = voxlane_base::testing::data_dir();
const fs::path kSilero = kData / "for-tests-silero-v6.2.0-ggml.bin";
const fs::path kSpeech = kData / "speech-en-16k.wav";
constexpr std::string_view kExpected = "Hello from the test.";

// Runs once for each vocabulary; the parameter is the file name of the model that the speaking
// model is built from.
class SpeakingModelTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (!engine::whisper_cpp_available()) GTEST_SKIP() << "whisper.cpp is not part of this build";
        source_ = kData / GetParam();
        for (const auto& file : {source_, kSilero, kSpeech}) {
            if (!fs::exists(file)) GTEST_SKIP() << "test data missing: " << file;
        }
        dir_ = fs::temp_directory_path() / fmt::format("voxlane-stt-speaking-{}-{}", ::getpid(), GetParam());
        fs::create_directories(dir_);
        model_ = dir_ / "ggml-speaking.bin";
        // From here on a problem fails the test instead of skipping it, because the input files
        // are known to exist.
        const auto written = voxlane_stt::testing::write_speaking_model(source_, voxlane_stt::testing::kSpokenSentence, model_);
        ASSERT_TRUE(written.has_value()) << written.error();
        const auto wav = voxlane_base::testing::read_wav(kSpeech);
        // transcribe() takes bare samples without a rate, so a recording at another rate has to be
        // refused here.
        ASSERT_TRUE(wav && wav->rate == whisper::kSampleRate) << kSpeech;
        speech_ = wav->samples;
    }
    void TearDown() override {
        // dir_ is still empty when SetUp skipped before making the folder.
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    fs::path source_, dir_, model_;
    std::vector<float> speech_;
};

TEST_P(SpeakingModelTest, SaysItsSentenceThroughTheRealEngine) {
    const bool multilingual = GetParam().find(".en.") == std::string::npos;
    std::printf("%s: speaking model of %ju bytes\n", GetParam().c_str(), static_cast<std::uintmax_t>(fs::file_size(model_)));
    const auto vocabulary = job::prompt_from("Voxlane, Kubernetes, Hello, whisper.cpp");

    struct Case {
        std::string name;
        // Picks the load that runs the case: with Silero or without.
        bool vad;
        Language language;
        bool partial;
        job::Prompt prompt;
        std::string language_out;  // empty: not checked
    };
    // The English-only model is given German as well, but its language code is then left
    // unchecked. The other cases expect en from both models, also where the language is to be
    // detected.
    const std::vector<Case> cases = {
        {"voice-activity pass", true, Language::En, false, nullptr, "en"},
        {"whole recording", false, Language::En, false, nullptr, "en"},
        {"partial (greedy)", true, Language::En, true, nullptr, "en"},
        {"German and a vocabulary prompt", true, Language::De, false, vocabulary, multilingual ? "de" : ""},
        {"language detected", true, Language::Auto, false, vocabulary, "en"},
    };

    // The model is loaded twice, once with Silero for four of the cases and once without it for
    // the remaining one. The cases of one load share the model, so a prompt or language left
    // behind by one could show in the next.
    for (const bool with_vad : {true, false}) {
        auto model = whisper::WhisperTranscriber::load({model_, with_vad ? std::optional(kSilero) : std::nullopt, true});
        ASSERT_TRUE(model.has_value()) << fmt::format("{}", model.error());
        for (const auto& c : cases) {
            if (c.vad != with_vad) continue;
            job::JobOptions job;
            job.language = c.language;
            job.partial = c.partial;
            job.prompt = c.prompt;
            std::atomic<bool> abort{false};
            const auto result = (*model)->transcribe(speech_, job, abort);
            ASSERT_TRUE(result.has_value()) << c.name << ": " << fmt::format("{}", result.error());
            // A rejection or an abort also arrives as a value and not as an error, so it has to be
            // told apart here; the message then gives the reason.
            const auto* text = std::get_if<transcript::Text>(&*result);
            ASSERT_NE(text, nullptr) << c.name << ": "
                                     << (std::holds_alternative<transcript::Rejected>(*result)
                                             ? transcript::to_string(std::get<transcript::Rejected>(*result).reason)
                                             : std::string("aborted"));
            EXPECT_EQ(text->text, kExpected) << c.name;
            if (!c.language_out.empty()) {
                EXPECT_EQ(text->language, c.language_out) << c.name;
            }
            EXPECT_LT(text->max_no_speech, 0.01f) << c.name;
            if (c.vad) {
                // Holds only with Silero, as a run without it counts the whole recording as
                // speech.
                EXPECT_LT(text->speech_ms, text->audio_ms) << c.name << ": the voice-activity pass cut nothing";
            }
            std::printf("%s, %s: \"%s\" (%s), %ju ms\n", GetParam().c_str(), c.name.c_str(), text->text.c_str(),
                        text->language.c_str(), static_cast<std::uintmax_t>(text->decode_ms));
        }
    }
}

// The suffix is made by hand because GoogleTest allows only letters, digits and underscores in it,
// and the file names contain dots and dashes.
INSTANTIATE_TEST_SUITE_P(Vocabularies, SpeakingModelTest,
                         ::testing::Values("for-tests-ggml-tiny.bin", "for-tests-ggml-tiny.en.bin"),
                         [](const auto& info) { return info.param.find(".en.") == std::string::npos ? "Multilingual" : "English"; });

}  // namespace
