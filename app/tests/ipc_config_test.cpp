/*
 * Checks the conversion between the core configuration record and the JSON exchanged with the
 * interface, through a mirror type in between. Writing goes from record to mirror to JSON, and
 * reading takes the same path back, so the tests compare both the exact text and the record that
 * returns. A table of altered default texts then covers which departures are accepted and how the
 * error for the others begins.
 */
#include "ipc/config.hpp"

#include "voxlane_base/json.hpp"

#include <gtest/gtest.h>

namespace {

namespace ic = voxlane::ipc::config;
using Json = nlohmann::ordered_json;
using voxlane_core::config::Config;

// The complete default configuration in the exact key order of the output. A new field, another
// default or a changed order has to be repeated here, and the reading table starts from this text
// as well.
const std::string kDefaultText =
    R"({"version":1,"audio":{"inputDevice":null},)"
    R"("vad":{"marginDb":9.0,"minLevelDb":-60.0,"floorFallMs":200,"floorRiseMs":5000},)"
    R"("segmenter":{"onsetFrames":3,"preRollMs":300,"postRollMs":300,"pauseMs":900,"noSpeechMs":8000,"maxMs":30000,"deadInputMs":1000},)"
    R"("dictation":{"hotkey":"Ctrl+Alt+Space","holdMs":300,"autoStop":true,"language":"auto","partialMs":1000,"restoreClipboard":true,"restoreDelayMs":250,"cancelNoticeMs":2000,"model":"large-v3-turbo-q5_0","modelPath":null,"modelUnloadMin":30,"pasteLastHotkey":null,"vocabulary":""},)"
    R"("history":{"enabled":true,"limit":100,"encrypt":false,"keepAudio":false},)"
    R"("ui":{"language":"system","theme":"system","openAtLogin":false,"onboardingDone":false}})";

// The text must be valid JSON, because the result is dereferenced without a check.
Json parse(const std::string& text) { return *voxlane_base::json::parse(text, voxlane_base::json::DuplicateKeys::KeepLast); }

TEST(IpcConfig, DefaultsWrittenCompactAndReadBack) {
    const auto json = ic::to_json(ic::Config::from(Config::default_config()));
    ASSERT_TRUE(json.has_value());
    // `dump()` without an indent writes no spaces or line breaks, so this compares key order and
    // number format as well as values.
    EXPECT_EQ(json->dump(), kDefaultText);

    const auto mirror = ic::Config::read(parse(kDefaultText));
    ASSERT_TRUE(mirror.has_value()) << mirror.error();
    EXPECT_EQ(ic::to_record(*mirror), Config::default_config());
}

TEST(IpcConfig, EveryFieldCrossesBothWays) {
    Config r;
    r.version = 2;  // not checked here
    r.audio.input_device = "pulse:mic";
    r.vad.margin_db = 0.1f;
    r.segmenter.dead_input_ms = 7;
    r.dictation.language = voxlane_core::config::Language::De;
    r.dictation.model_path = "/m/ggml.bin";
    r.dictation.paste_last_hotkey = "Alt+V";
    r.dictation.vocabulary = "Voxlane";
    // An empty limit has to be written as null and come back empty; it must not turn into the
    // default of 100.
    r.history.limit.reset();
    r.history.keep_audio = true;
    r.ui.language = voxlane_core::config::ui::UiLanguage::De;
    r.ui.theme = voxlane_core::config::ui::Theme::Dark;
    r.ui.onboarding_done = true;

    const auto json = ic::to_json(ic::Config::from(r));
    ASSERT_TRUE(json.has_value());
    // The field is a float. Widened plainly to a double, 0.1f would print as 0.10000000149011612,
    // so the conversion has to keep the short form.
    EXPECT_EQ((*json)["vad"]["marginDb"].dump(), "0.1");
    EXPECT_EQ((*json)["dictation"]["language"], "de");
    EXPECT_EQ((*json)["ui"]["theme"], "dark");
    EXPECT_TRUE((*json)["history"]["limit"].is_null());
    const auto back = ic::Config::read(*json);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(ic::to_record(*back), r);
}

TEST(IpcConfig, ReadingTable) {
    // Every case gets a freshly parsed copy of the defaults, so a change made for one cannot reach
    // another.
    auto with = [](const std::function<void(Json&)>& change) {
        Json j = parse(kDefaultText);
        change(j);
        return j;
    };
    struct Case {
        std::string name;
        Json value;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"optional keys left out", with([](Json& j) {
             j["audio"].erase("inputDevice");
             j["dictation"].erase("modelPath");
             j["dictation"].erase("pasteLastHotkey");
             j["history"].erase("limit");
         }), ""},
        {"unknown keys skipped", with([](Json& j) {
             j["extra"] = Json::array({1, {{"x", nullptr}}});
             j["ui"]["other"] = "anything";
         }), ""},
        {"ui as an array", with([](Json& j) { j["ui"] = Json::array({"en", "dark", true, false}); }), ""},
        {"no holdMs", with([](Json& j) { j["dictation"].erase("holdMs"); }), "missing field `holdMs`"},
        {"empty object", Json::object(), "missing field `version`"},
        {"theme in capitals", with([](Json& j) { j["ui"]["theme"] = "Dark"; }),
         "`theme`: unknown variant \"Dark\", expected one of `system`, `light`, `dark`"},
        {"ui array too short", with([](Json& j) { j["ui"] = Json::array({"en", "dark", true}); }),
         "invalid length 3, expected struct UiConfig with 4 elements"},
        {"top level string", Json("x"), "invalid type: a string, expected struct Config"},
        {"vad as a number", with([](Json& j) { j["vad"] = 3; }), "invalid type: an integer, expected struct VadConfig"},
        {"negative number", with([](Json& j) { j["segmenter"]["maxMs"] = -1; }), "`maxMs`"},
        {"limit as text", with([](Json& j) { j["history"]["limit"] = "5"; }), "`limit`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = ic::Config::read(c.value);
        if (c.error.empty()) {
            EXPECT_TRUE(read.has_value()) << read.error();
        } else {
            ASSERT_FALSE(read.has_value());
            // `rfind` from position 0 tests for a prefix. Entries such as "`maxMs`" therefore fix
            // which field is named and leave the rest of the message open.
            EXPECT_EQ(read.error().rfind(c.error, 0), 0u) << read.error();
        }
    }

    // The cases are picked by index here and below, so a row inserted near the top of the table
    // would shift them.
    const auto without = ic::Config::read(cases[0].value);
    ASSERT_TRUE(without.has_value());
    // A key left out reads the same as null: without "limit" the result is no limit, although the
    // default text says 100.
    EXPECT_FALSE(without->audio.input_device || without->dictation.model_path ||
                 without->dictation.paste_last_hotkey || without->history.limit);
    const auto array_ui = ic::Config::read(cases[2].value);
    // An array is read by position in field order: "en" is the language, "dark" the theme, and the
    // two booleans follow.
    EXPECT_EQ(array_ui->ui.theme, ic::Theme::Dark);
    EXPECT_EQ(array_ui->ui.language, ic::UiLanguage::En);
}

}  // namespace
