/*
 * Drives the transcriber against a scripted engine, so that loading, the voice-activity pass,
 * splicing, aborts and the final verdict can be tested without a real model. The fixture hands
 * load() an opener tied to a shared EngineScript: a test sets the engine's answers there and
 * afterwards reads back what the engine was given. A run goes from samples to detected segments,
 * to spliced speech, to the decode, and ends as Text, Rejected, Aborted or an error. The later
 * tests call the parameter builders and the splice arithmetic directly, without that fixture.
 */
#include "voxlane_stt/whisper.hpp"
#include "voxlane_stt_testing/fake_engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <numeric>
#include <thread>

namespace {

using namespace voxlane_stt;
using namespace voxlane_stt::transcript;
using voxlane_stt::error::SttError;
using voxlane_stt::testing::EngineScript;
using voxlane_stt::testing::fake_opener;
namespace fs = std::filesystem;

class WhisperTranscriberTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("voxlane-stt-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        // The contents do not matter to the fake engine, but the files must exist because load()
        // checks the paths first.
        std::ofstream(dir_ / "model.bin") << "model";
        std::ofstream(dir_ / "vad.bin") << "vad";
    }
    void TearDown() override { fs::remove_all(dir_); }

    whisper::WhisperOptions options(bool with_vad = true) const {
        whisper::WhisperOptions o{dir_ / "model.bin", std::nullopt, false};
        if (with_vad) o.vad_model_path = dir_ / "vad.bin";
        return o;
    }

    std::unique_ptr<whisper::WhisperTranscriber> load(bool with_vad = true) {
        auto loaded = whisper::WhisperTranscriber::load(options(with_vad), fake_opener(script_));
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
        // failed load the result is null.
        EXPECT_TRUE(loaded.has_value());
        return loaded ? std::move(*loaded) : nullptr;
    }

    tl::expected<Decoded, SttError> run(whisper::WhisperTranscriber& model, const std::vector<float>& samples,
                                        job::JobOptions job = {}) {
        return model.transcribe(samples, job, abort_);
    }

    fs::path dir_;
    std::shared_ptr<EngineScript> script_ = std::make_shared<EngineScript>();
    std::atomic<bool> abort_{false};
};

TEST_F(WhisperTranscriberTest, LoadChecksFilesBeforeTheEngine) {
    fs::create_directories(dir_ / "folder.bin");
    // The literal is split because a hex escape takes in all hex digits that follow, and the e of
    // el is one. The byte FF does not occur in UTF-8, and the file is really created, so the load
    // can fail only over its name.
    const fs::path bad_name = dir_ / "mod\xFF" "el.bin";
    std::ofstream(bad_name) << "model";
    const auto base = options();
    struct Case {
        std::string name;
        whisper::WhisperOptions options;
        SttError expected;
    };
    const std::vector<Case> cases = {
        {"missing model", {dir_ / "none.bin", base.vad_model_path, false}, SttError::model_not_found(dir_ / "none.bin")},
        {"model is a folder", {dir_ / "folder.bin", base.vad_model_path, false},
         SttError::model_not_found(dir_ / "folder.bin")},
        {"missing vad", {base.model_path, dir_ / "none.bin", false}, SttError::model_not_found(dir_ / "none.bin")},
        {"path not utf-8", {bad_name, std::nullopt, false},
         SttError::load(dir_.string() + "/mod\uFFFDel.bin: path is not UTF-8")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(whisper::WhisperTranscriber::load(c.options, fake_opener(script_)).error(), c.expected) << c.name;
    }
    EXPECT_FALSE(script_->opened_with.has_value()) << "the engine was asked to open a bad file";
}

TEST_F(WhisperTranscriberTest, EngineFailureNamesTheFile) {
    // The file kind in the error decides which path goes in front of the message: the same options
    // give vad.bin here and model.bin below.
    script_->open_error = engine::OpenError{engine::OpenError::File::Vad, "truncated model file"};
    EXPECT_EQ(whisper::WhisperTranscriber::load(options(), fake_opener(script_)).error(),
              SttError::load((dir_ / "vad.bin").string() + ": truncated model file"));
    script_->open_error = engine::OpenError{engine::OpenError::File::Model, "cannot create the model context"};
    EXPECT_EQ(whisper::WhisperTranscriber::load(options(), fake_opener(script_)).error(),
              SttError::load((dir_ / "model.bin").string() + ": cannot create the model context"));
    // The engine itself, not a file: reinstalling mends it.
    script_->open_error =
        engine::OpenError{engine::OpenError::File::Engine, "no compute module of ggml loads from /e", "/e"};
    EXPECT_EQ(whisper::WhisperTranscriber::load(options(), fake_opener(script_)).error(),
              SttError::engine_damaged("/e", "no compute module of ggml loads from /e"));
}

TEST_F(WhisperTranscriberTest, LoadOptionsAndBackend) {
    script_->gpu_backend = Backend::Vulkan;
    auto gpu = load();
    ASSERT_TRUE(gpu);
    EXPECT_EQ(gpu->backend(), Backend::Vulkan);
    // A copy, because the second load below overwrites the record.
    const auto opened = *script_->opened_with;
    EXPECT_FALSE(opened.cpu_only);
    EXPECT_EQ(opened.vad_threads, 1u);
    EXPECT_GE(opened.n_threads, 1u);
    EXPECT_LE(opened.n_threads, 8u);

    auto cpu_options = options();
    cpu_options.cpu_only = true;
    auto cpu = whisper::WhisperTranscriber::load(cpu_options, fake_opener(script_));
    ASSERT_TRUE(cpu);
    EXPECT_EQ((*cpu)->backend(), Backend::Cpu);
    EXPECT_TRUE(script_->opened_with->cpu_only);
}

TEST_F(WhisperTranscriberTest, NoVadLineIsWrittenOncePerProcess) {
    // The line is printed once per process, and an earlier test may have used that up. In the
    // threadsafe style the child starts the test program afresh for this test alone, so the line
    // is still to come.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Three loads must leave one line on stderr: the pattern is anchored at both ends, so a second
    // line or other output fails it.
    EXPECT_EXIT(
        {
            script_->has_vad = false;
            for (int i = 0; i < 3; ++i) (void)whisper::WhisperTranscriber::load(options(false), fake_opener(script_));
            // The child made its own folder and ends before TearDown.
            fs::remove_all(dir_);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^voxlane-stt: no VAD model: the Silero pass is skipped \\(no-speech guard checks 2 and 3 only\\)\n$");
}

TEST_F(WhisperTranscriberTest, AbortAndEmptyNeverReachTheEngine) {
    auto model = load();
    EXPECT_EQ(*run(*model, {}), Decoded{Rejected{reject::Empty{}}});
    abort_ = true;
    // The abort is looked at before the length: the same empty recording was Empty above and is
    // Aborted now.
    EXPECT_EQ(*run(*model, {}), Decoded{Aborted{}});
    EXPECT_EQ(*run(*model, std::vector<float>(16000, 0.1f)), Decoded{Aborted{}});
    EXPECT_TRUE(script_->vad_calls.empty());
    EXPECT_TRUE(script_->decode_calls.empty());
}

TEST_F(WhisperTranscriberTest, WithoutVadEverySampleIsDecoded) {
    script_->has_vad = false;
    script_->decode_result = engine::DecodeOutput{{{"Hallo Welt.", 0.1f}}, std::nullopt};
    auto model = load(false);
    // 16 samples make a millisecond and the remainder is dropped: 15999 / 16 gives 999.
    for (const auto& [n, ms] : std::vector<std::pair<std::size_t, std::uint64_t>>{{16000, 1000}, {15999, 999}}) {
        auto result = run(*model, std::vector<float>(n, 0.25f));
        ASSERT_TRUE(result);
        const auto& text = std::get<Text>(*result);
        EXPECT_EQ(text.text, "Hallo Welt.");
        EXPECT_EQ(text.audio_ms, ms);
        EXPECT_EQ(text.speech_ms, ms);
        EXPECT_EQ(text.language, "auto") << "no language from the engine: the configured code";
        EXPECT_FLOAT_EQ(text.max_no_speech, 0.1f);
        EXPECT_EQ(script_->decoded_samples.back().size(), n);
    }
    EXPECT_TRUE(script_->vad_calls.empty());
}

TEST_F(WhisperTranscriberTest, SpeechIsSplicedBeforeDecoding) {
    // In hundredths of a second, so these are samples 0 to 8000 and 16000 to 24000, ends not
    // included.
    script_->vad_result = std::vector<engine::VadSegment>{{0.0f, 50.0f}, {100.0f, 150.0f}};
    script_->decode_result = engine::DecodeOutput{{{" Guten Morgen.", 0.05f}}, std::string("de")};
    auto model = load();
    std::vector<float> samples(48000);
    // Each sample holds its own index, so a value in the output tells where it came from. A float
    // is exact for whole numbers of this size.
    std::iota(samples.begin(), samples.end(), 0.0f);

    auto result = run(*model, samples);
    ASSERT_TRUE(result);
    const auto& text = std::get<Text>(*result);
    EXPECT_EQ(text.text, "Guten Morgen.");
    EXPECT_EQ(text.language, "de");
    EXPECT_EQ(text.audio_ms, 3000u);
    // Counts the two segments at 500 ms each, without the overlap and the gap that the splice
    // adds.
    EXPECT_EQ(text.speech_ms, 1000u);

    const auto& decoded = script_->decoded_samples.back();
    // The first piece brings its 8000 samples and 1600 more of overlap, then come 1600 zeros as a
    // gap, then the 8000 of the last piece, which gets no overlap: 19200 in all. The second piece
    // therefore starts at 11200, with sample 16000.
    ASSERT_EQ(decoded.size(), 19200u);
    EXPECT_EQ(decoded[9599], 9599.0f);
    EXPECT_EQ(decoded[9600], 0.0f);
    EXPECT_EQ(decoded[11199], 0.0f);
    EXPECT_EQ(decoded[11200], 16000.0f);
    EXPECT_EQ(decoded.back(), 23999.0f);
    EXPECT_EQ(script_->vad_calls.back(), whisper::params::vad_params({}));
    // The parameters are built from the spliced length and not from the 48000 recorded samples.
    EXPECT_EQ(script_->decode_calls.back(), whisper::params::full_params({}, 19200, model->n_threads()));
}

TEST_F(WhisperTranscriberTest, FailuresAndRejections) {
    auto model = load();
    std::vector<float> second(16000, 0.5f);

    // Nothing found: a final job is NoSpeechVad, a partial one Empty; no decode.
    EXPECT_EQ(*run(*model, second), Decoded{Rejected{reject::NoSpeechVad{}}});
    job::JobOptions partial;
    partial.partial = true;
    EXPECT_EQ(*run(*model, second, partial), Decoded{Rejected{reject::Empty{}}});
    EXPECT_TRUE(script_->decode_calls.empty());

    // A failure of the Silero pass is marked with a prefix, while the text of a failed decode
    // below is passed on as it is.
    script_->vad_result = tl::unexpected(std::string("no memory"));
    EXPECT_EQ(run(*model, second).error(), SttError::decode("silero vad: no memory"));

    // Covers the whole second, so the run now reaches the decode.
    script_->vad_result = std::vector<engine::VadSegment>{{0.0f, 100.0f}};
    script_->decode_result = tl::unexpected(std::string("whisper_full failed with code -6"));
    EXPECT_EQ(run(*model, second).error(), SttError::decode("whisper_full failed with code -6"));

    // The model stays usable, and the guard has the last word.
    script_->decode_result = engine::DecodeOutput{{{"Untertitel im Auftrag des ZDF", 0.0f}}, std::string("de")};
    // The no-speech value of 0 speaks for this text, and it is rejected all the same because of
    // its wording.
    EXPECT_EQ(*run(*model, second), Decoded{Rejected{reject::Phrase{"Untertitel im Auftrag des ZDF"}}});
}

TEST_F(WhisperTranscriberTest, AbortDuringDecodeIsAborted) {
    script_->vad_result = std::vector<engine::VadSegment>{{0.0f, 100.0f}};
    script_->decode_until_aborted = true;
    std::thread canceller;
    // Another thread raises the flag once the decode has begun, so this tests an abort during the
    // decode and not the check before it.
    script_->on_decode = [&] { canceller = std::thread([&] { abort_.store(true, std::memory_order_release); }); };
    auto model = load();
    EXPECT_EQ(*run(*model, std::vector<float>(16000, 0.5f)), Decoded{Aborted{}});
    // Destroying a thread that is still joinable ends the program, so the join has to come before
    // the end of the scope.
    canceller.join();
}

// Parameter building.

TEST(FullParams, FinalAndPartialJobs) {
    job::JobOptions final_job;
    final_job.language = voxlane_core::config::Language::De;
    final_job.no_speech_threshold = 0.7f;
    // 480000 samples are 30 seconds at 16 kHz, the longest recording decoded as a single segment;
    // one sample more, checked below, switches that off.
    const auto p = whisper::params::full_params(final_job, 480000, 6);
    EXPECT_EQ(p.strategy, engine::Strategy::BeamSearch);
    EXPECT_EQ(p.beam_size, 5);
    EXPECT_EQ(p.patience, -1.0f);
    EXPECT_EQ(p.temperature_inc, std::nullopt);
    EXPECT_EQ(p.language, "de");
    EXPECT_EQ(p.n_threads, 6);
    EXPECT_TRUE(p.single_segment);
    EXPECT_TRUE(p.no_context);
    EXPECT_FALSE(p.translate);
    EXPECT_TRUE(p.suppress_blank);
    EXPECT_TRUE(p.suppress_nst);
    EXPECT_FALSE(p.print_special || p.print_progress || p.print_realtime || p.print_timestamps);
    EXPECT_EQ(p.no_speech_thold, 0.7f);
    EXPECT_FALSE(whisper::params::full_params(final_job, 480001, 6).single_segment);

    job::JobOptions partial = final_job;
    partial.partial = true;
    partial.language = voxlane_core::config::Language::En;
    const auto q = whisper::params::full_params(partial, 100, 2);
    EXPECT_EQ(q.strategy, engine::Strategy::Greedy);
    EXPECT_EQ(q.best_of, 1);
    // With no step in temperature whisper.cpp does not decode again at a higher one, which suits a
    // partial job; a final job leaves the field unset.
    EXPECT_EQ(q.temperature_inc, 0.0f);
    EXPECT_EQ(q.language, "en");
}

TEST(FullParams, PromptOnlyWhenUsable) {
    using namespace std::string_literals;
    job::JobOptions job;
    EXPECT_EQ(whisper::params::full_params(job, 1, 1).initial_prompt, std::nullopt);
    job.prompt = job::prompt_from(" Voxlane ");
    EXPECT_EQ(whisper::params::full_params(job, 1, 1).initial_prompt, "Voxlane");
    // Set directly, past prompt_from, to get a NUL into the prompt; the s suffix keeps all three
    // characters. Such a prompt is dropped whole and not cut down to its first letter.
    job.prompt = std::make_shared<const std::string>("a\0b"s);
    EXPECT_EQ(whisper::params::full_params(job, 1, 1).initial_prompt, std::nullopt);
    EXPECT_EQ(whisper::params::full_params(job, 1, 1).language, "auto");
}

TEST(VadParams, ClampsToTheEngineRange) {
    job::JobOptions job;
    job.vad_threshold = 0.35f;
    job.min_speech_ms = std::numeric_limits<std::uint32_t>::max();
    job.min_silence_ms = 120;
    // One above the largest int32, 2147483647. A plain conversion would turn this and the
    // min_speech_ms above negative, so both must be held at the maximum.
    job.speech_pad_ms = 0x80000000u;
    const auto p = whisper::params::vad_params(job);
    EXPECT_EQ(p.threshold, 0.35f);
    EXPECT_EQ(p.min_speech_duration_ms, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(p.min_silence_duration_ms, 120);
    EXPECT_EQ(p.speech_pad_ms, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(p.max_speech_duration_s, std::numeric_limits<float>::max());
    EXPECT_FLOAT_EQ(p.samples_overlap, 0.1f);
}

// A recording of n samples with its segments in hundredths of a second. The expected size counts
// output samples, overlap and gap included, while the expected time is summed from the segments
// alone.
struct SpliceCase {
    std::string name;
    std::size_t n;
    std::vector<engine::VadSegment> segments;
    std::size_t expected_size;
    std::uint64_t expected_speech_ms;
};

class SpeechOnly : public ::testing::TestWithParam<SpliceCase> {};

TEST_P(SpeechOnly, Splices) {
    const auto& c = GetParam();
    std::vector<float> samples(c.n, 1.0f);
    EXPECT_EQ(whisper::params::speech_only(samples, c.segments).size(), c.expected_size);
    EXPECT_EQ(whisper::params::speech_ms(c.segments), c.expected_speech_ms);
}

// BeyondTheEnd starts at 50 times 160 = 8000 and is held at 15999, which leaves 7999 samples, yet
// its time is the full 2500 ms. In NegativeAndReversed the first segment gives 1600 samples from
// 0, 1600 of overlap and 1600 of gap, and the reversed one adds nothing. EmptyRecording still gets
// the 1600 zeros of the gap. In Rounding, 0.5 and 1.5 samples become 1 and 2, one sample apart,
// and 0.0625 ms counts as 0.
INSTANTIATE_TEST_SUITE_P(
    Segments, SpeechOnly,
    ::testing::Values(
        SpliceCase{"TwoPieces", 48000, {{0, 50}, {100, 150}}, 19200, 1000},
        // The recording's last sample is never part of the splice.
        SpliceCase{"ToTheEnd", 16000, {{0, 100}}, 15999, 1000},
        SpliceCase{"BeyondTheEnd", 16000, {{50, 300}}, 7999, 2500},
        SpliceCase{"NegativeAndReversed", 16000, {{-20, 10}, {60, 40}}, 1600 + 1600 + 1600, 300},
        SpliceCase{"NotANumber", 16000, {{NAN, NAN}}, 0, 0},
        SpliceCase{"NoSegments", 16000, {}, 0, 0},
        SpliceCase{"EmptyRecording", 0, {{0, 50}, {60, 70}}, 1600, 600},
        // Rounded to the nearest sample, halves away from zero.
        SpliceCase{"Rounding", 16000, {{0.003125f, 0.009375f}}, 1, 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
