/*
 * Checks how dictation settings become job options and how broken text is repaired. A table of
 * vocabularies runs through job::prompt_from, a default configuration with a few changed fields
 * goes through ThreadOptions::from_config, and byte strings go through text::repair_utf8. The
 * tests share no changing state and can run in any order.
 */
#include "voxlane_stt/job.hpp"
#include "voxlane_stt/text.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace voxlane_stt;
using namespace std::string_literals;

struct PromptCase {
    std::string vocabulary;
    std::optional<std::string> expected;
};

class PromptFrom : public ::testing::TestWithParam<PromptCase> {};

TEST_P(PromptFrom, CleansTheVocabulary) {
    const auto prompt = job::prompt_from(GetParam().vocabulary);
    // No expected value means a null pointer; a pointer to an empty string would fail here.
    if (!GetParam().expected) {
        EXPECT_EQ(prompt, nullptr);
    } else {
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(*prompt, *GetParam().expected);
    }
}

// Test names, in the order of the cases.
constexpr const char* kVocabularyNames[] = {
    "Empty", "AsciiBlanksAndNul", "UnicodeBlanks", "NulBetweenWords", "UnicodeBlanksAround"};
// The s suffix keeps the NUL bytes, where a plain literal would end at the first one. The NUL
// between two words goes and the blank after it stays, so the words remain apart.
INSTANTIATE_TEST_SUITE_P(Vocabularies, PromptFrom,
                         ::testing::Values(PromptCase{"", std::nullopt}, PromptCase{" \0 \t\0\n"s, std::nullopt},
                                           PromptCase{"\u3000\u00a0", std::nullopt},
                                           PromptCase{"  Voxlane, Kubernetes\0 Grafana \n"s, "Voxlane, Kubernetes Grafana"},
                                           PromptCase{"\u2003Zürich\u2003", "Zürich"}),
                         [](const auto& info) {
                             return info.index < std::size(kVocabularyNames) ? std::string(kVocabularyNames[info.index])
                                                                             : std::to_string(info.index);
                         });

TEST(ThreadOptionsFromConfig, ReadsTheDictationGroup) {
    auto config = voxlane_core::config::Config::default_config();
    config.dictation.model_unload_min = 30;
    config.dictation.vocabulary = " Voxlane ";
    config.dictation.language = voxlane_core::config::Language::De;
    const auto options = job::ThreadOptions::from_config(config);
    // 30 minutes times 60 gives 1800 seconds.
    EXPECT_EQ(options.idle_unload, std::chrono::seconds(1800));
    ASSERT_NE(options.job.prompt, nullptr);
    EXPECT_EQ(*options.job.prompt, "Voxlane");
    EXPECT_EQ(options.job.language, voxlane_core::config::Language::De);
    EXPECT_EQ(options.job.vad_threshold, 0.5f);
    EXPECT_EQ(options.job.min_speech_ms, 250u);
    EXPECT_EQ(options.job.min_silence_ms, 100u);
    EXPECT_EQ(options.job.speech_pad_ms, 30u);
    EXPECT_EQ(options.job.no_speech_threshold, 0.6f);
    EXPECT_FALSE(options.job.partial);

    config.dictation.model_unload_min = 0;
    // Zero means no idle unload, not an unload after zero seconds.
    EXPECT_EQ(job::ThreadOptions::from_config(config).idle_unload, std::nullopt);
}

TEST(RepairUtf8, ReplacesEachInvalidSequence) {
    // C3 BC is a whole ü, while the last C3 lacks its second byte and becomes one U+FFFD.
    EXPECT_EQ(text::repair_utf8("gr\xC3\xBC\xC3"), "grü\uFFFD");
    // The literal is split because b is a hex digit and would be read as part of the escape before
    // it.
    EXPECT_EQ(text::repair_utf8("a\xFF" "b\x80"), "a\uFFFDb\uFFFD");
    EXPECT_EQ(text::repair_utf8("ok ♪"), "ok ♪");
}

}  // namespace
