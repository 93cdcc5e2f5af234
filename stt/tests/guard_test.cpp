#include "voxlane_stt/guard.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace voxlane_stt;
using namespace voxlane_stt::transcript;
using guard::Segment;

struct NormaliseCase {
    std::string input;
    std::string expected;
};

class Normalise : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(Normalise, GivesTheComparisonForm) { EXPECT_EQ(guard::normalise(GetParam().input), GetParam().expected); }

// Test names, in the order of the cases.
constexpr const char* kNormaliseNames[] = {
    "Punctuation", "Hyphens", "SymbolsOnly", "Empty", "DottedCapitalI", "FinalSigma", "DecimalDigits",
    "OtherNumbers", "UnicodeBlanks"};
INSTANTIATE_TEST_SUITE_P(
    Texts, Normalise,
    ::testing::Values(NormaliseCase{"Vielen Dank fürs Zuschauen!", "vielen dank fürs zuschauen"},
                      NormaliseCase{"Dr.-Ing.", "dr ing"}, NormaliseCase{"♪ ♪", ""}, NormaliseCase{"", ""},
                      // Full lower-case mapping: İ becomes i with a combining dot (a mark, so a blank).
                      NormaliseCase{"İ", "i"},
                      // Final sigma at the end of a word.
                      NormaliseCase{"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},
                      // Numbers of every kind count as alphanumeric: Nd, Nl (Roman twelve), No (superscript two).
                      NormaliseCase{"SWR 2000", "swr 2000"}, NormaliseCase{"Ⅻ²", "ⅻ²"},
                      // Unicode blanks collapse like ASCII ones.
                      NormaliseCase{"\u00a0hallo\u2003\u3000welt\t\n", "hallo welt"}),
    [](const auto& info) {
        return info.index < std::size(kNormaliseNames) ? std::string(kNormaliseNames[info.index])
                                                       : std::to_string(info.index);
    });

struct JudgeCase {
    std::string name;
    std::vector<Segment> segments;
    Decoded expected;
};

Decoded text(std::string t, float max_no_speech = 0.0f) { return Text{std::move(t), "de", 3000, 2000, 500, max_no_speech}; }
Decoded phrase(std::string t) { return Rejected{reject::Phrase{std::move(t)}}; }
Decoded empty() { return Rejected{reject::Empty{}}; }

class Judge : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(Judge, Decides) {
    job::JobOptions options;  // threshold 0.6
    const auto& c = GetParam();
    EXPECT_EQ(guard::judge(c.segments, "de", 3000, 2000, 500, options), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Judge,
    ::testing::Values(
        // Silence.
        JudgeCase{"NoSegments", {}, empty()},
        JudgeCase{"AtThreshold", {{"Guter Text", 0.6f}}, Rejected{reject::NoSpeechProbability{0.6f}}},
        JudgeCase{"BelowThreshold", {{"Guter Text", 0.59f}}, text("Guter Text", 0.59f)},
        JudgeCase{"DroppedCreditStillCounts", {{"Hallo", 0.1f}, {"Untertitel von Stephanie Geiges", 0.7f}},
                  Rejected{reject::NoSpeechProbability{0.7f}}},
        JudgeCase{"NanIgnored", {{"Hallo", NAN}, {"Welt", 0.2f}}, text("Hallo Welt", 0.2f)},
        // Subtitle credits.
        JudgeCase{"CreditDropped", {{" Hallo zusammen. ", 0.1f}, {"Untertitel im Auftrag des ZDF, 2020", 0.1f}},
                  text("Hallo zusammen.", 0.1f)},
        JudgeCase{"OnlyCredit", {{"Im Auftrag von funk.", 0.0f}}, phrase("Im Auftrag von funk.")},
        JudgeCase{"FirstDroppedIsReported", {{" Untertitelung ", 0.0f}, {"SWR 2000", 0.0f}}, phrase("Untertitelung")},
        JudgeCase{"DomainCredit", {{"Untertitel der Amara.org-Community", 0.0f}}, phrase("Untertitel der Amara.org-Community")},
        JudgeCase{"EnglishCredits", {{"Subtitles by the community", 0.0f}, {"Transcribed by ESO", 0.0f}},
                  phrase("Subtitles by the community")},
        JudgeCase{"CopyrightWdr", {{"Ja.", 0.0f}, {"Copyright WDR 2021", 0.0f}}, text("Ja.")},
        // Stock phrases and noise words.
        JudgeCase{"Filler", {{"Thanks for watching!", 0.0f}}, phrase("Thanks for watching!")},
        JudgeCase{"FillerAcrossSegments", {{"Vielen Dank", 0.0f}, {"fürs Zuschauen.", 0.0f}},
                  phrase("Vielen Dank fürs Zuschauen.")},
        JudgeCase{"FillerWithMore", {{"Thanks for watching, everyone", 0.0f}}, text("Thanks for watching, everyone")},
        JudgeCase{"NoiseWord", {{"[Musik]", 0.0f}}, phrase("[Musik]")},
        JudgeCase{"NoiseWords", {{"Applaus, Applaus.", 0.0f}}, phrase("Applaus, Applaus.")},
        JudgeCase{"NoiseWordInSentence", {{"Musik ist schön", 0.0f}}, text("Musik ist schön")},
        // Mixed languages pass as they are.
        JudgeCase{"MixedLanguages", {{"Das Meeting ist at 5 pm", 0.0f}, {"bis morgen, see you", 0.0f}},
                  text("Das Meeting ist at 5 pm bis morgen, see you")},
        JudgeCase{"MixedFillerIsNotAFiller", {{"Thanks for watching, bis zum nächsten Mal", 0.0f}},
                  text("Thanks for watching, bis zum nächsten Mal")},
        JudgeCase{"GermanFarewell", {{"Bis zum nächsten Mal.", 0.0f}}, phrase("Bis zum nächsten Mal.")},
        JudgeCase{"MusicAndMusik", {{"♪ Music ♪", 0.0f}, {"(Musik)", 0.0f}}, phrase("♪ Music ♪ (Musik)")},
        // What is left.
        JudgeCase{"LoneSymbol", {{"♪", 0.0f}}, empty()},
        JudgeCase{"BlankSegmentsSkipped", {{"  ", 0.0f}, {"", 0.0f}, {"Hallo", 0.0f}}, text("Hallo")},
        JudgeCase{"Joined", {{"Hallo", 0.0f}, {"Welt.", 0.0f}}, text("Hallo Welt.")},
        JudgeCase{"SymbolKeptBesideText", {{"♪", 0.0f}, {"la la", 0.0f}}, text("♪ la la")}),
    [](const auto& info) { return info.param.name; });

}  // namespace
