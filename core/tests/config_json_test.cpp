#include "voxlane_core/config.hpp"

#include "voxlane_base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using voxlane_core::config::Config;
using voxlane_core::config::Language;
using Json = nlohmann::ordered_json;

// The settings file a first start writes, byte for byte.
constexpr const char* default_file = R"({
  "version": 1,
  "audio": {
    "input_device": null
  },
  "vad": {
    "margin_db": 9.0,
    "min_level_db": -60.0,
    "floor_fall_ms": 200,
    "floor_rise_ms": 5000
  },
  "segmenter": {
    "onset_frames": 3,
    "pre_roll_ms": 300,
    "post_roll_ms": 300,
    "pause_ms": 900,
    "no_speech_ms": 8000,
    "max_ms": 30000,
    "dead_input_ms": 1000
  },
  "dictation": {
    "hotkey": "Ctrl+Alt+Space",
    "hold_ms": 300,
    "auto_stop": true,
    "language": "auto",
    "partial_ms": 1000,
    "restore_clipboard": true,
    "restore_delay_ms": 250,
    "cancel_notice_ms": 2000,
    "model": "large-v3-turbo-q5_0",
    "model_path": null,
    "model_unload_min": 30,
    "paste_last_hotkey": null,
    "vocabulary": ""
  },
  "history": {
    "enabled": true,
    "limit": 100,
    "encrypt": false,
    "keep_audio": false
  },
  "ui": {
    "language": "system",
    "theme": "system",
    "open_at_login": false,
    "onboarding_done": false
  }
})";

tl::expected<Config, voxlane_core::config::JsonError> read(const char* text) {
    return Config::deserialize(Json::parse(text));
}

TEST(ConfigJson, DefaultRecordWritesTheDefaultFileAndReadsBack) {
    auto empty = read("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Config{});

    auto text = Config{}.to_pretty_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, default_file);

    auto back = read(default_file);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, Config{});
}

TEST(ConfigJson, ValuesSurviveTheRoundTrip) {
    Config c;
    c.audio.input_device = "pulse:alsa_input.usb";
    c.vad.margin_db = 0.1f;
    c.vad.min_level_db = -55.5f;
    c.dictation.language = Language::De;
    c.dictation.model_path = "/home/a/my model ü.bin";
    c.dictation.paste_last_hotkey = "Ctrl+Alt+V";
    c.dictation.vocabulary = "Voxlane, whisper";
    c.history.limit.reset();
    c.ui.theme = voxlane_core::config::ui::Theme::Dark;
    c.ui.language = voxlane_core::config::ui::UiLanguage::De;

    auto json = c.serialize();
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["vad"]["margin_db"].dump(), "0.1");
    EXPECT_TRUE((*json)["history"]["limit"].is_null());
    auto back = Config::deserialize(*json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);
}

TEST(ConfigJson, PathThatIsNotUtf8CannotBeWritten) {
    Config c;
    c.dictation.model_path = std::filesystem::path(std::string("/tmp/\xff.bin"));
    auto json = c.serialize();
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error().message, "path contains invalid UTF-8 characters");
    EXPECT_FALSE(c.to_pretty_text());
}

// What each accepted text reads as, compared with the default record.
struct ReadCase {
    const char* name;
    const char* json;
    void (*expect)(Config&);  // turns the default record into the expected one
};

const ReadCase accepted[] = {
    {"only vad margin", R"({"vad": {"margin_db": 12}})", [](Config& c) { c.vad.margin_db = 12.0f; }},
    {"group as array by position", R"({"vad": [10, -50]})",
     [](Config& c) {
         c.vad.margin_db = 10.0f;
         c.vad.min_level_db = -50.0f;
     }},
    {"record as array by position", R"([1, {"input_device": "pulse:x"}])",
     [](Config& c) { c.audio.input_device = "pulse:x"; }},
    {"full-length array", R"({"ui": ["de", "dark", true, true]})",
     [](Config& c) {
         c.ui.language = voxlane_core::config::ui::UiLanguage::De;
         c.ui.theme = voxlane_core::config::ui::Theme::Dark;
         c.ui.open_at_login = true;
         c.ui.onboarding_done = true;
     }},
    {"limit null is unlimited", R"({"history": {"limit": null}})", [](Config& c) { c.history.limit.reset(); }},
    {"limit missing is 100", R"({"history": {"enabled": false}})", [](Config& c) { c.history.enabled = false; }},
    {"unknown keys ignored at every level", R"({"extra": [1, {"x": null}], "vad": {"shade": "blue"}, "ui": {"x": 1}})",
     [](Config&) {}},
    {"empty audio is the default input", R"({"audio": {}})", [](Config&) {}},
    {"language de", R"({"dictation": {"language": "de"}})", [](Config& c) { c.dictation.language = Language::De; }},
    {"enumeration as object with null", R"({"dictation": {"language": {"en": null}}})",
     [](Config& c) { c.dictation.language = Language::En; }},
    {"version 2 reads", R"({"version": 2})", [](Config& c) { c.version = 2; }},
    {"duplicate key keeps the later value", R"({"vad": {"margin_db": 4, "margin_db": 5}})",
     [](Config& c) { c.vad.margin_db = 5.0f; }},
    {"a shortcut the file names is kept", R"({"dictation": {"hotkey": "Alt+Space"}})",
     [](Config& c) { c.dictation.hotkey = "Alt+Space"; }},
    {"optional text set", R"({"dictation": {"paste_last_hotkey": "Alt+V", "model_path": "/m.bin"}})",
     [](Config& c) {
         c.dictation.paste_last_hotkey = "Alt+V";
         c.dictation.model_path = "/m.bin";
     }},
};

TEST(ConfigJson, ReadsAcceptedShapes) {
    for (const auto& c : accepted) {
        auto got = Config::deserialize(voxlane_base::json::parse(c.json, voxlane_base::json::DuplicateKeys::KeepLast).value());
        ASSERT_TRUE(got) << c.name << ": " << got.error().message;
        Config expected;
        c.expect(expected);
        EXPECT_EQ(*got, expected) << c.name;
    }
}

TEST(ConfigJson, HugeFloatReadsAsInfinity) {
    auto got = read(R"({"vad": {"margin_db": 1e39, "min_level_db": -1e39}})");
    ASSERT_TRUE(got);
    EXPECT_TRUE(std::isinf(got->vad.margin_db) && got->vad.margin_db > 0);
    EXPECT_TRUE(std::isinf(got->vad.min_level_db) && got->vad.min_level_db < 0);
}

struct RefusedCase {
    const char* name;
    const char* json;
    const char* message;  // the reader's own text
};

const RefusedCase refused[] = {
    {"record is null", "null", "the settings: expected an object, found null"},
    {"group is null", R"({"audio": null})", "`audio`: expected an object, found null"},
    {"group is a number", R"({"vad": 3})", "`vad`: expected an object, found an integer"},
    {"array longer than the group", R"({"audio": [null, 1]})", "`audio`: an array of 2 elements, expected at most 1"},
    {"record array too long", "[1,{},{},{},{},{},{},{}]", "the settings: an array of 8 elements, expected at most 7"},
    {"language in capitals", R"({"dictation": {"language": "DE"}})",
     "`dictation.language`: unknown value \"DE\", expected one of `de`, `en`, `auto`"},
    {"hold_ms negative", R"({"dictation": {"hold_ms": -1}})",
     "`dictation.hold_ms`: the number is out of range for an unsigned 32-bit integer"},
    {"hold_ms fraction", R"({"dictation": {"hold_ms": 1.5}})",
     "`dictation.hold_ms`: expected an unsigned 32-bit integer, found a fractional number"},
    {"u32 too large", R"({"segmenter": {"max_ms": 4294967296}})",
     "`segmenter.max_ms`: the number is out of range for an unsigned 32-bit integer"},
    {"boolean as number", R"({"history": {"enabled": 1}})", "`history.enabled`: expected a boolean, found an integer"},
    {"text as number", R"({"dictation": {"hotkey": 5}})", "`dictation.hotkey`: expected a string, found an integer"},
    {"optional with wrong type", R"({"history": {"limit": "10"}})",
     "`history.limit`: expected an unsigned 32-bit integer, found a string"},
    {"enumeration object with value", R"({"ui": {"theme": {"dark": 1}}})",
     "`ui.theme`: expected one of `system`, `light`, `dark`"},
    {"version as text", R"({"version": "1"})", "`version`: expected an unsigned 32-bit integer, found a string"},
};

TEST(ConfigJson, RefusesWrongShapesWithClearMessages) {
    for (const auto& c : refused) {
        auto got = read(c.json);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().message, c.message) << c.name;
    }
}

}  // namespace
