// The real engine over whisper.cpp, with the shared test models: an empty-
// weights tiny model (loads, decodes to no text) and the Silero model, and
// speech made by espeak-ng.

#include "voxlane_stt/engine.hpp"
#include "voxlane_stt/model_check.hpp"
#include "voxlane_stt/whisper.hpp"

#include "voxlane_base/testing/test_data.hpp"
#include "voxlane_base/testing/wav_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace {

using namespace voxlane_stt;
using voxlane_stt::error::SttError;
namespace fs = std::filesystem;

const fs::path kData = voxlane_base::testing::data_dir();
const fs::path kTiny = kData / "for-tests-ggml-tiny.bin";
const fs::path kSilero = kData / "for-tests-silero-v6.2.0-ggml.bin";
// About six seconds of speech.
constexpr std::string_view kSpeechText =
    "The quick brown fox jumps over the lazy dog. Dictation turns speech into text on this computer.";

std::vector<char> bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where the vocabulary ends in a whisper model file: magic and sizes, the mel
// filters, then the length-prefixed tokens.
std::size_t vocabulary_end(const std::vector<char>& model) {
    // The magic and eleven 32-bit sizes take the first 48 bytes, so the two filter dimensions sit
    // at 48 and 52. The model must be complete, because each later offset is built from a number
    // read out of it.
    std::int32_t mels = 0;
    std::int32_t bins = 0;
    std::memcpy(&mels, model.data() + 48, 4);
    std::memcpy(&bins, model.data() + 52, 4);
    // The filters are 4-byte floats from byte 56 on. With 80 mels and 201 bins they take 64320
    // bytes, which puts the token count at 64376.
    std::size_t at = 56 + 4 * static_cast<std::size_t>(mels) * static_cast<std::size_t>(bins);
    std::int32_t tokens = 0;
    std::memcpy(&tokens, model.data() + at, 4);
    at += 4;
    // Tokens differ in length, so the end is found by walking through them. The offset need not be
    // a multiple of 4 on the way, which is why numbers are copied out with memcpy and not read
    // through a cast pointer.
    for (std::int32_t i = 0; i < tokens; ++i) {
        std::int32_t length = 0;
        std::memcpy(&length, model.data() + at, 4);
        at += 4 + static_cast<std::size_t>(length);
    }
    return at;
}

// A model file without tensors, which whisper.cpp loads with empty weights:
// the tiny model's vocabulary and filters, a state of 64, one head and one
// layer, and the given text context.
std::vector<char> header_only(const std::vector<char>& tiny, std::int32_t text_ctx) {
    std::vector<char> model(tiny.begin(), tiny.begin() + static_cast<std::ptrdiff_t>(vocabulary_end(tiny)));
    std::int32_t n_vocab = 0;
    std::memcpy(&n_vocab, tiny.data() + 4, 4);
    // The eleven sizes in file order, bytes 4 to 47. The vocabulary size stays that of the tiny
    // model, because its tokens are kept too; the text context lands at byte 24 and the file type
    // at byte 44.
    const std::int32_t sizes[] = {n_vocab, 1500, 64, 1, 1, text_ctx, 64, 1, 1, 80, 1};
    std::memcpy(model.data() + 4, sizes, sizeof sizes);
    return model;
}

// Skips its tests when the engine, the models or the speech are not at hand, so that a lack of
// test data does not count as a failure.
class WhisperEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!engine::whisper_cpp_available()) GTEST_SKIP() << "whisper.cpp is not part of this build";
        for (const auto& file : {kTiny, kSilero}) {
            if (!fs::exists(file)) GTEST_SKIP() << "test data missing: " << file;
        }
        const auto speech = voxlane_base::testing::speech_wav("en", kSpeechText);
        if (!speech) GTEST_SKIP() << speech.error();
        speech_ = *speech;
        // The process id and the test name keep tests that run at the same time out of each
        // other's folder.
        dir_ = fs::temp_directory_path() /
               ("voxlane-stt-whisper-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // GoogleTest calls TearDown after a skipped SetUp too, and dir_ is then still empty.
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    fs::path write(const std::string& name, const std::vector<char>& content) const {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its path is returned. A second write under the same name replaces the
        // first.
        std::ofstream(dir_ / name, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        return dir_ / name;
    }

    engine::LoadOptions load_options(bool with_vad) const {
        return {kTiny, with_vad ? std::optional(kSilero) : std::nullopt, true, 2, whisper::kVadThreads};
    }

    fs::path dir_;
    fs::path speech_;
};

TEST_F(WhisperEngineTest, TinyModelLoadsAndDecodesToNoText) {
    auto model = whisper::WhisperTranscriber::load({kTiny, kSilero, false});
    ASSERT_TRUE(model.has_value()) << fmt::format("{}", model.error());
    EXPECT_NE((*model)->backend(), transcript::Backend::Metal) << "no Metal outside macOS";

    // A WAV that cannot be read becomes an empty one and then fails the size check, which asks for
    // more than one second at 16 kHz.
    const auto samples = voxlane_base::testing::read_wav(speech_).value_or(voxlane_base::testing::Wav{}).samples;
    ASSERT_GT(samples.size(), 16000u);
    std::atomic<bool> abort{false};
    job::JobOptions job;
    job.language = voxlane_core::config::Language::En;
    auto result = (*model)->transcribe(samples, job, abort);
    ASSERT_TRUE(result.has_value()) << fmt::format("{}", result.error());
    ASSERT_TRUE(std::holds_alternative<transcript::Rejected>(*result)) << "empty weights produced text";
    const auto& reason = std::get<transcript::Rejected>(*result).reason;
    // NoSpeechVad would mean that the run ended before the decode. Another reason shows that
    // Silero found the speech and the decoder had its turn.
    EXPECT_FALSE(std::holds_alternative<transcript::reject::NoSpeechVad>(reason)) << "the speech was not found";
    std::printf("tiny model verdict: %s\n", transcript::to_string(reason).c_str());
}

TEST_F(WhisperEngineTest, SileroFindsTheSpeech) {
    auto opened = engine::default_opener()(load_options(true));
    ASSERT_TRUE(opened.has_value()) << opened.error().description;
    ASSERT_TRUE((*opened)->has_vad());
    const auto samples = voxlane_base::testing::read_wav(speech_).value_or(voxlane_base::testing::Wav{}).samples;
    auto segments = (*opened)->detect_speech(samples, whisper::params::vad_params({}));
    ASSERT_TRUE(segments.has_value()) << segments.error();
    ASSERT_FALSE(segments->empty());
    // Segment times are in hundredths of a second, each 160 samples at 16 kHz: a recording of
    // 96000 samples is 600 long.
    const float length_cs = static_cast<float>(samples.size()) / 160.0f;
    for (const auto& s : *segments) {
        EXPECT_LE(0.0f, s.t0);
        EXPECT_LT(s.t0, s.t1);
        EXPECT_LE(s.t1, length_cs + 1.0f);
    }
    const auto speech = whisper::params::speech_ms(*segments);
    std::printf("silero: %zu segments, %llu ms of speech in %zu ms\n", segments->size(),
                static_cast<unsigned long long>(speech), samples.size() / 16);
    EXPECT_GT(speech, 1000u);

    // Silence holds no speech.
    auto quiet = (*opened)->detect_speech(std::vector<float>(48000, 0.0f), whisper::params::vad_params({}));
    // An empty list is a good result here and not an error. The three seconds of zeros go through
    // the same opened engine as the speech, so segments left over from the first call would show.
    ASSERT_TRUE(quiet.has_value());
    EXPECT_TRUE(quiet->empty());
}

TEST_F(WhisperEngineTest, AbortFlagStopsTheDecode) {
    auto opened = engine::default_opener()(load_options(false));
    ASSERT_TRUE(opened.has_value()) << opened.error().description;
    const std::vector<float> samples(16000, 0.0f);
    job::JobOptions greedy;  // the quicker decode of the two
    greedy.partial = true;
    const auto params = whisper::params::full_params(greedy, samples.size(), 2);

    // whisper.cpp asks the flag while computing and gives up.
    std::atomic<bool> abort{true};
    // The flag is up before the decode begins, so the outcome does not depend on timing. At this
    // level an abort is a plain failure; the transcriber is what reports it as Aborted.
    EXPECT_FALSE((*opened)->decode(samples, params, abort).has_value());

    // The same decode without the flag succeeds, on the same state.
    abort = false;
    EXPECT_TRUE((*opened)->decode(samples, params, abort).has_value());
}

// Writes each broken model to a file, loads it next to a good partner model, and expects a Load
// error that names the broken file. A crash would take the whole test program with it, so getting
// through the list is part of the check.
TEST_F(WhisperEngineTest, MalformedModelsFailToLoadWithoutACrash) {
    const auto tiny = bytes_of(kTiny);
    const auto silero = bytes_of(kSilero);
    // The standard fixes what mt19937 yields for a seed, so the garbage is the same in each run
    // and a failure can be repeated.
    std::mt19937 random(7);
    std::vector<char> garbage(4096);
    for (auto& b : garbage) b = static_cast<char>(random());
    auto magic_then_garbage = garbage;
    std::memcpy(magic_then_garbage.data(), tiny.data(), 4);
    const auto prefix = [](const std::vector<char>& v, std::size_t n) { return std::vector<char>(v.begin(), v.begin() + n); };
    // The file with one 32-bit field replaced.
    const auto patched = [](std::vector<char> v, std::size_t at, std::int32_t value) {
        // v is a copy, so the source model stays intact and calls can be nested to change two
        // fields.
        std::memcpy(v.data() + at, &value, 4);
        return v;
    };
    // The tiny model with a zero mel filter bank of another size.
    const auto with_filters = [&](std::int32_t mels, std::int32_t bins) {
        std::int32_t old_mels = 0;
        std::int32_t old_bins = 0;
        std::memcpy(&old_mels, tiny.data() + 48, 4);
        std::memcpy(&old_bins, tiny.data() + 52, 4);
        auto v = prefix(tiny, 48);
        // Growing the 48 header bytes fills the new ones with zeros, which makes the empty filter
        // bank. For 40 by 201 the result is 56 + 32160 = 32216 bytes.
        v.resize(56 + 4 * static_cast<std::size_t>(mels) * static_cast<std::size_t>(bins));
        std::memcpy(v.data() + 48, &mels, 4);
        std::memcpy(v.data() + 52, &bins, 4);
        // Goes on with what follows the old filters, the token count first, so the filter bank is
        // the one difference from the tiny model.
        v.insert(v.end(), tiny.begin() + 56 + 4 * old_mels * old_bins, tiny.end());
        return v;
    };
    // The tiny model with its blank token renamed: whisper.cpp looks it up by
    // its text at the first decode that suppresses blanks.
    const auto without_blank = [&] {
        auto v = tiny;
        std::int32_t mels = 0;
        std::int32_t bins = 0;
        std::memcpy(&mels, v.data() + 48, 4);
        std::memcpy(&bins, v.data() + 52, 4);
        std::size_t at = 56 + 4 * static_cast<std::size_t>(mels) * static_cast<std::size_t>(bins);
        std::int32_t tokens = 0;
        std::memcpy(&tokens, v.data() + at, 4);
        at += 4;
        for (std::int32_t i = 0; i < tokens; ++i) {
            std::int32_t length = 0;
            std::memcpy(&length, v.data() + at, 4);
            // The replacement has the same length, so all later offsets stay right and only a
            // lookup by text can notice.
            if (length == 1 && v[at + 4] == ' ') v[at + 4] = '~';
            at += 4 + static_cast<std::size_t>(length);
        }
        return v;
    };
    // The tiny model with both state widths (audio and text) replaced.
    const auto with_state = [&](std::int32_t width) { return patched(patched(tiny, 12, width), 28, width); };
    // Offset of the Silero window size: magic, name length, name, three version numbers.
    std::int32_t silero_name = 0;
    std::memcpy(&silero_name, silero.data() + 4, 4);
    // The name length decides where the next fields start: a name of 10 bytes would put the window
    // size at 8 + 10 + 12 = 30.
    const std::size_t silero_window = 8 + static_cast<std::size_t>(silero_name) + 12;

    struct Case {
        std::string name;
        std::vector<char> model;
        // Tells which of the two model slots gets the broken file; the other one gets a good
        // model.
        bool is_vad;
    };
    // The cuts end inside successive parts of the file: 30 bytes stops halfway through the size
    // field at 28, and 200 bytes stops 144 bytes into the filters. The header offsets are 4 plus 4
    // times the field's place, counted from 0, in the table that header_only writes, so 8 is the
    // audio context, 24 the text context and 36 the text layers.
    const std::vector<Case> cases = {
        {"empty", {}, false},
        {"magic only", prefix(tiny, 4), false},
        {"cut in the hyperparameters", prefix(tiny, 30), false},
        {"cut in the mel filters", prefix(tiny, 200), false},
        {"cut in the vocabulary", prefix(tiny, tiny.size() / 2), false},
        {"one byte short", prefix(tiny, tiny.size() - 1), false},
        {"garbage", garbage, false},
        {"magic then garbage", magic_then_garbage, false},
        // Headers whisper.cpp takes on trust and then stops or crashes on.
        {"unknown file type", patched(tiny, 44, 5), false},
        {"vocabulary without room for the special tokens", patched(tiny, 4, 100), false},
        {"mel filters wider than the transform", with_filters(80, 4000), false},
        {"mel filters for another mel count", with_filters(40, 201), false},
        {"vocabulary without the blank token", without_blank(), false},
        {"language slots past the known languages", patched(tiny, 4, 51900), false},
        {"q4_k blocks across the state width", patched(tiny, 44, 12), false},
        {"an audio context that cannot be allocated", patched(tiny, 8, 65536), false},
        {"a text context that cannot be allocated", patched(tiny, 24, 65536), false},
        {"text layers that cannot be allocated", patched(tiny, 36, 1024), false},
        {"a state width that cannot be allocated", with_state(16384), false},
        // Text contexts that crashed the decode (2 and less always, 3 and 4
        // with a prompt) and the largest one too short for the longest prompt.
        {"a text context of 1", header_only(tiny, 1), false},
        {"a text context of 2", header_only(tiny, 2), false},
        {"a text context of 3", header_only(tiny, 3), false},
        {"a text context of 4", header_only(tiny, 4), false},
        {"a text context of 9", header_only(tiny, 9), false},
        {"silero with a short window", patched(silero, silero_window, 16), true},
        {"silero with another lstm input size", patched(silero, silero_window + 12 + 4 * 12, 512), true},
        {"silero cut in the header", prefix(silero, 40), true},
        {"silero cut in the weights", prefix(silero, silero.size() / 2), true},
        {"silero garbage", magic_then_garbage, true},
    };
    for (const auto& c : cases) {
        const auto path = write("model.bin", c.model);
        const whisper::WhisperOptions options = c.is_vad ? whisper::WhisperOptions{kTiny, path, true}
                                                         : whisper::WhisperOptions{path, kSilero, true};
        auto loaded = whisper::WhisperTranscriber::load(options);
        // Must be an ASSERT, because the lines below read the error, which exists only after a
        // failed load.
        ASSERT_FALSE(loaded.has_value()) << c.name;
        EXPECT_TRUE(loaded.error().is<error::Load>()) << c.name;
        const auto text = fmt::format("{}", loaded.error());
        // rfind with position 0 tests for a prefix. The text up to the path is fixed, while the
        // reason after it differs from case to case.
        EXPECT_EQ(text.rfind("voxlane-stt: model failed to load: " + path.string() + ": ", 0), 0u) << c.name << ": " << text;
    }
}

// The smallest text context the model check lets through decodes in every
// mode the program uses, with the longest prompt the settings allow.
TEST_F(WhisperEngineTest, SmallestTextContextDecodesEveryWay) {
    // One more than the context of 9 that the test above expects to be refused, so the two tests
    // pin the limit from both sides.
    const auto path = write("model.bin", header_only(bytes_of(kTiny), 10));
    auto opened = engine::default_opener()({path, std::nullopt, true, 2, whisper::kVadThreads});
    ASSERT_TRUE(opened.has_value()) << opened.error().description;
    const auto speech = voxlane_base::testing::read_wav(speech_).value_or(voxlane_base::testing::Wav{}).samples;
    // At most two seconds; the min keeps the end iterator valid for a shorter or empty recording.
    const std::vector<float> samples(speech.begin(), speech.begin() + std::min<std::size_t>(speech.size(), 32000));
    // The settings take up to 400 characters of vocabulary; these split into
    // more tokens than any text context gives the prompt.
    std::string longest;
    // Adds two characters per round, 400 in all. In UTF-8 they take 2 and 3 bytes, so the text is
    // 1000 bytes long.
    for (int i = 0; i < 200; ++i) longest += "\u00fc\u8a9e";
    using voxlane_core::config::Language;
    // The eight combinations run on one opened engine, so each after the first also starts from
    // the state the previous decode left.
    for (const bool partial : {true, false}) {
        for (const Language language : {Language::En, Language::Auto}) {
            for (const bool with_prompt : {false, true}) {
                SCOPED_TRACE(fmt::format("partial {}, language {}, prompt {}", partial,
                                         voxlane_core::config::json_text(language), with_prompt));
                job::JobOptions job;
                job.partial = partial;
                job.language = language;
                if (with_prompt) job.prompt = job::prompt_from(longest);
                std::atomic<bool> abort{false};
                const auto decoded = (*opened)->decode(samples, whisper::params::full_params(job, samples.size(), 2), abort);
                EXPECT_TRUE(decoded.has_value()) << decoded.error();
            }
        }
    }
}

TEST(WhisperMissing, LoadFailsWithAClearError) {
    if (engine::whisper_cpp_available()) GTEST_SKIP() << "whisper.cpp is part of this build";
    const fs::path model = fs::temp_directory_path() / ("voxlane-stt-missing-" + std::to_string(::getpid()) + ".bin");
    // The file has to exist: the loader looks at the path before it asks the engine, and a missing
    // file would give a different error.
    std::ofstream(model) << "model";
    auto loaded = whisper::WhisperTranscriber::load({model, std::nullopt, false});
    // Removed before the checks, so that a failed assertion leaves nothing behind.
    fs::remove(model);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(fmt::format("{}", loaded.error()),
              "voxlane-stt: model failed to load: " + model.string() + ": whisper.cpp is not part of this build");
}

}  // namespace
