// The speaking test model's file, without the engine: what our loader checks
// before whisper.cpp sees it, and the sentences it cannot say.

#include "voxlane_stt/model_check.hpp"
#include "voxlane_stt_testing/speaking_model.hpp"

#include "voxlane_base/testing/test_data.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using voxlane_stt::testing::write_speaking_model;

class SpeakingModelFileTest : public ::testing::Test {
protected:
    // A skip returns before dir_ is set and keeps the test body from running. TearDown still runs,
    // finds dir_ empty and removes nothing.
    void SetUp() override {
        source_ = voxlane_base::testing::data_dir() / "for-tests-ggml-tiny.bin";
        if (!fs::exists(source_)) GTEST_SKIP() << "test data missing: " << source_;
        dir_ = fs::temp_directory_path() / ("voxlane-stt-speaking-file-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    fs::path source_, dir_;
};

TEST_F(SpeakingModelFileTest, PassesTheLoadersCheck) {
    for (const auto* name : {"for-tests-ggml-tiny.bin", "for-tests-ggml-tiny.en.bin"}) {
        const auto source = source_.parent_path() / name;
        // SetUp has made sure of the first file; the second may be absent and is then passed over
        // without a failure.
        if (!fs::exists(source)) continue;
        const auto out = dir_ / name;
        const auto written = write_speaking_model(source, voxlane_stt::testing::kSpokenSentence, out);
        // Stops here on failure, since there would be no finished file to check.
        ASSERT_TRUE(written.has_value()) << name << ": " << written.error();
        const auto checked = voxlane_stt::model_check::check_whisper_model(out);
        EXPECT_TRUE(checked.has_value()) << name << ": " << checked.error();
        EXPECT_LT(fs::file_size(out), 10'000'000u) << name;
    }
}

TEST_F(SpeakingModelFileTest, RefusesSentencesItCannotSay) {
    const auto not_a_model = dir_ / "not-a-model.bin";
    // The unnamed stream closes at the end of the statement, so the text is on disk before a case
    // reads it.
    std::ofstream(not_a_model) << "ggml? no";
    std::string long_sentence;
    // Gives " w0 w1" and so on up to " w29": thirty words against the 25 pieces that fit.
    for (int i = 0; i < 30; ++i) long_sentence += " w" + std::to_string(i);

    struct Case {
        std::string name;
        fs::path source;
        std::string sentence;
        std::string error;
    };
    // The blank in front belongs to a piece. Because the second sentence starts with one, its
    // first word is the same piece as the later " the"; without it the two would differ. The
    // errors here are parts of the messages, found by substring, so the paths need not be spelled
    // out.
    const std::vector<Case> cases = {
        {"empty", source_, "", "the sentence makes 0 pieces, 1 to 25 fit"},
        {"a piece twice", source_, " the cat and the dog", "\" the\" comes twice in the sentence"},
        {"too long", source_, long_sentence, "fit"},
        {"not a model", not_a_model, " Hello", "is not a whisper model file"},
        {"missing", dir_ / "missing.bin", " Hello", "cannot open"},
    };
    for (const auto& c : cases) {
        const auto out = dir_ / "model.bin";
        const auto written = write_speaking_model(c.source, c.sentence, out);
        ASSERT_FALSE(written.has_value()) << c.name;
        EXPECT_NE(written.error().find(c.error), std::string::npos) << c.name << ": " << written.error();
    }
}

}  // namespace
